// SPDX-License-Identifier: Apache-2.0
#include "json_schema.h"

#include <cmath>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace jsonschema {

using json = nlohmann::json;
using Pointer = std::vector<std::string>;

namespace {

enum TypeBit : unsigned {
    kNull = 1,
    kBoolean = 2,
    kObject = 4,
    kArray = 8,
    kNumber = 16,
    kString = 32,
    kInteger = 64,
};

// The order here is the order in which typeNames lists a mask in messages.
const std::pair<const char*, unsigned> kTypeNames[] = {
    {"null", kNull},     {"boolean", kBoolean}, {"object", kObject},   {"array", kArray},
    {"number", kNumber}, {"string", kString},   {"integer", kInteger},
};

// Escapes one token for JSON pointer text, character by character: "a/b~c" becomes "a~1b~0c".
std::string escapeToken(const std::string& token)
{
    std::string out;
    for (char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// The empty pointer gives the empty text, so the root prints as "#" in the schema and as "" in the
// instance.
std::string pointerText(const Pointer& p)
{
    std::string out;
    for (const auto& token : p)
        out += "/" + escapeToken(token);
    return out;
}

// A value as a violation shows it: long values are cut, since "not" or "const" may be about a
// whole document.
std::string shown(const json& v)
{
    // Compact output with non-ASCII escaped. Invalid UTF-8 is replaced instead of throwing, so a
    // message can always be built. Longer texts keep 117 characters plus "...", which is 120 in
    // all.
    std::string text = v.dump(-1, ' ', true, json::error_handler_t::replace);
    if (text.size() > 120)
        text = text.substr(0, 117) + "...";
    return text;
}

// 1.0 counts as an integer, as the header promises. NaN, infinities and 1.5 do not.
bool isInteger(const json& v)
{
    if (v.is_number_integer())
        return true;
    if (!v.is_number_float())
        return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
}

// Value kinds outside JSON's six (for example binary) get 0, which no non-empty type mask accepts.
unsigned typeOf(const json& v)
{
    switch (v.type()) {
    case json::value_t::null:
        return kNull;
    case json::value_t::boolean:
        return kBoolean;
    case json::value_t::object:
        return kObject;
    case json::value_t::array:
        return kArray;
    case json::value_t::string:
        return kString;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return isInteger(v) ? (kNumber | kInteger) : kNumber;
    default:
        return 0;
    }
}

// Numbers compared exactly as long as both are integers, whatever their signedness.
int compareNumbers(const json& a, const json& b)
{
    if (a.is_number_integer() && b.is_number_integer()) {
        // A 128-bit integer holds every int64 and every uint64, so 18446744073709551615 against -1
        // compares correctly. With any float in the pair, both go through long double instead.
        auto wide = [](const json& v) -> __int128 {
            return v.is_number_unsigned() ? static_cast<__int128>(v.get<uint64_t>())
                                          : static_cast<__int128>(v.get<int64_t>());
        };
        __int128 x = wide(a), y = wide(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    long double x = a.get<long double>(), y = b.get<long double>();
    return x < y ? -1 : x > y ? 1 : 0;
}

// Equality as const and enum mean it: 1 and 1.0 are equal, true and 1 are not.
bool equal(const json& a, const json& b)
{
    // Numbers are checked before the kind test so that 1 and 1.0, which have different kinds,
    // compare equal. Booleans are not numbers here, so true against 1 fails on the kind test.
    if (a.is_number() && b.is_number())
        return compareNumbers(a, b) == 0;
    if (a.type() != b.type())
        return false;
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!equal(a[i], b[i]))
                return false;
        return true;
    }
    // Same size and each of a's members found in b with an equal value, so member order does not
    // matter.
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !equal(it.value(), *other))
                return false;
        }
        return true;
    }
    // Strings, booleans and null compare by value.
    return a == b;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, the two bytes
// of "é" count as 1.
size_t codePoints(const std::string& utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xc0) != 0x80;
    return n;
}

}  // namespace

// One compiled subschema. An empty optional or a null pointer means the keyword was absent. The
// pointers lead to other nodes of the same Compiled.
struct Schema::Node {
    Pointer where;               // in the schema document
    // When set, this is a boolean schema and check answers from it alone.
    std::optional<bool> always;  // a boolean schema
    // A mask of TypeBit values. No type keyword leaves 0, which accepts every value.
    unsigned types = 0;          // 0: any
    std::optional<json> constValue;
    std::optional<json> enumValues;
    std::optional<json> minimum, maximum;
    std::optional<size_t> minLength, maxLength, minItems, maxItems;
    std::optional<std::regex> pattern;
    // The source text of pattern, kept for messages because std::regex cannot give it back.
    std::string patternText;
    const Node* items = nullptr;
    std::vector<std::string> required;
    std::vector<std::pair<std::string, std::vector<std::string>>> dependentRequired;
    std::map<std::string, const Node*> properties;
    const Node* additionalProperties = nullptr;
    const Node* propertyNames = nullptr;
    std::vector<const Node*> allOf, anyOf, oneOf;
    const Node* notSchema = nullptr;
    const Node *ifSchema = nullptr, *thenSchema = nullptr, *elseSchema = nullptr;
    // Parsed while compiling but resolved into refTarget only by the Schema constructor, after
    // every node exists.
    Pointer ref;
    bool hasRef = false;
    const Node* refTarget = nullptr;
};

// A deque, because emplace_back never moves earlier elements, so node pointers stay valid while
// compiling. byPointer maps each subschema's place in the schema to its node, for $ref.
struct Schema::Compiled {
    std::deque<Node> nodes;  // stable addresses
    std::map<Pointer, Node*> byPointer;
    const Node* root = nullptr;
};

namespace {

using Node = Schema::Node;

// For example: "schema at #/properties/x: pattern is a string".
[[noreturn]] void refuse(const Pointer& where, const std::string& why)
{
    throw std::runtime_error("schema at #" + pointerText(where) + ": " + why);
}

// Takes the pointer by value and returns the extended copy.
Pointer child(Pointer p, const std::string& token)
{
    p.push_back(token);
    return p;
}

// "#/a/b~1c" -> {"a", "b/c"}
Pointer parseRef(const Pointer& where, const std::string& ref)
{
    // Only fragments of this document are accepted. Anything not starting with '#' is refused.
    if (ref.empty() || ref[0] != '#')
        refuse(where, "$ref \"" + ref + "\" does not point into this schema");
    if (ref.find('%') != std::string::npos)
        refuse(where, "$ref \"" + ref + "\": percent escapes are not supported");
    Pointer p;
    // A bare "#" is the empty pointer, which names the root schema.
    if (ref.size() == 1)
        return p;
    if (ref[1] != '/')
        refuse(where, "$ref \"" + ref + "\" is not a JSON pointer");
    size_t start = 2;
    while (true) {
        // With no further '/', npos makes substr take the rest. So "#/" yields one empty token.
        size_t end = ref.find('/', start);
        std::string raw = ref.substr(start, end == std::string::npos ? end : end - start);
        std::string token;
        // Decodes "~0" to '~' and "~1" to '/'. Any other '~' is refused.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '~') {
                token += raw[i];
            } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                refuse(where, "$ref \"" + ref + "\": a lone ~ in the pointer");
            }
        }
        p.push_back(token);
        if (end == std::string::npos)
            return p;
        start = end + 1;
    }
}

// Walks a schema document depth first. It emplaces one Node per subschema and registers it under
// its pointer. It fills the Compiled it was given.
class Compiler {
public:
    explicit Compiler(Schema::Compiled& out) : out_(out) {}

    const Node* compile(const json& s, const Pointer& where)
    {
        // The node is registered before its keywords are read, so nested subschemas follow their
        // parent in the deque.
        Node& n = out_.nodes.emplace_back();
        n.where = where;
        out_.byPointer[where] = &n;
        if (s.is_boolean()) {
            n.always = s.get<bool>();
            return &n;
        }
        if (!s.is_object())
            refuse(where, "a schema is an object or a boolean");
        // at is the pointer to the keyword itself, so errors and child nodes are placed under it.
        for (auto it = s.begin(); it != s.end(); ++it)
            keyword(n, it.key(), it.value(), child(where, it.key()));
        return &n;
    }

private:
    void keyword(Node& n, const std::string& key, const json& v, const Pointer& at)
    {
        // Keywords without effect on validation are skipped. Every other keyword must be matched
        // by a branch below or the load fails.
        if (key == "$comment" || key == "title" || key == "description") {
            return;
        } else if (key == "$schema") {
            // Only the root node has an empty place.
            if (!n.where.empty())
                refuse(at, "$schema inside a subschema");
            if (v != "https://json-schema.org/draft/2020-12/schema")
                refuse(at, "only draft 2020-12 is supported, not " + shown(v));
        } else if (key == "$defs" || key == "definitions") {
            // Each definition becomes its own node, reachable only through $ref. objectOf returns
            // v itself, so begin and end belong to the same object.
            for (auto it = objectOf(v, at).begin(); it != v.end(); ++it)
                compile(it.value(), child(at, it.key()));
        } else if (key == "type") {
            n.types = 0;
            if (v.is_string()) {
                // A single name gives one bit. An array ORs them: ["string","null"] gives 32|1 =
                // 33.
                n.types = typeBit(v, at);
            } else if (v.is_array() && !v.empty()) {
                for (const auto& t : v)
                    n.types |= typeBit(t, at);
            } else {
                refuse(at, "type is a type name or a non-empty array of them");
            }
        } else if (key == "const") {
            n.constValue = v;
        } else if (key == "enum") {
            if (!v.is_array())
                refuse(at, "enum is an array");
            n.enumValues = v;
        } else if (key == "minimum" || key == "maximum") {
            if (!v.is_number())
                refuse(at, key + " is a number");
            (key == "minimum" ? n.minimum : n.maximum) = v;
        } else if (key == "minLength") {
            n.minLength = count(v, at);
        } else if (key == "maxLength") {
            n.maxLength = count(v, at);
        } else if (key == "minItems") {
            n.minItems = count(v, at);
        } else if (key == "maxItems") {
            n.maxItems = count(v, at);
        } else if (key == "pattern") {
            if (!v.is_string())
                refuse(at, "pattern is a string");
            try {
                // A regex syntax error becomes a schema refusal, naming the keyword's place.
                n.pattern.emplace(v.get<std::string>(), std::regex::ECMAScript);
            } catch (const std::regex_error& e) {
                refuse(at, "pattern does not compile: " + std::string(e.what()));
            }
            n.patternText = v.get<std::string>();
        } else if (key == "items") {
            if (v.is_array())
                refuse(at, "items as an array (a tuple) is not supported");
            // The node for items sits at ".../items", the place a $ref would use.
            n.items = compile(v, at);
        } else if (key == "required") {
            n.required = names(v, at);
        } else if (key == "dependentRequired") {
            for (auto it = objectOf(v, at).begin(); it != v.end(); ++it)
                n.dependentRequired.emplace_back(it.key(), names(it.value(), child(at, it.key())));
        } else if (key == "properties") {
            for (auto it = objectOf(v, at).begin(); it != v.end(); ++it)
                n.properties[it.key()] = compile(it.value(), child(at, it.key()));
        } else if (key == "additionalProperties") {
            // false compiles to a node with always == false. checkObject reports that case at the
            // object by member name.
            n.additionalProperties = compile(v, at);
        } else if (key == "propertyNames") {
            n.propertyNames = compile(v, at);
        } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
            if (!v.is_array() || v.empty())
                refuse(at, key + " is a non-empty array of schemas");
            // Children are placed by index, for example "#/anyOf/1".
            auto& list = key == "allOf" ? n.allOf : key == "anyOf" ? n.anyOf : n.oneOf;
            for (size_t i = 0; i < v.size(); ++i)
                list.push_back(compile(v[i], child(at, std::to_string(i))));
        } else if (key == "not") {
            n.notSchema = compile(v, at);
        } else if (key == "if") {
            n.ifSchema = compile(v, at);
        } else if (key == "then") {
            n.thenSchema = compile(v, at);
        } else if (key == "else") {
            n.elseSchema = compile(v, at);
        } else if (key == "$ref") {
            if (!v.is_string())
                refuse(at, "$ref is a string");
            // Only stored here. The target may be compiled later in document order.
            n.ref = parseRef(at, v.get<std::string>());
            n.hasRef = true;
        } else {
            refuse(at, "keyword \"" + key + "\" is not supported by this validator");
        }
    }

    static const json& objectOf(const json& v, const Pointer& at)
    {
        if (!v.is_object())
            refuse(at, "an object was expected");
        return v;
    }

    static unsigned typeBit(const json& t, const Pointer& at)
    {
        // refuse never returns, so a name outside kTypeNames ends here with an exception.
        for (const auto& [name, bit] : kTypeNames)
            if (t == name)
                return bit;
        refuse(at, "unknown type " + shown(t));
    }

    static size_t count(const json& v, const Pointer& at)
    {
        // Accepts 3 and 3.0, and refuses -1 and 2.5, before converting to size_t.
        if (!isInteger(v) || v.get<double>() < 0)
            refuse(at, "a non-negative integer was expected");
        return v.get<size_t>();
    }

    static std::vector<std::string> names(const json& v, const Pointer& at)
    {
        if (!v.is_array())
            refuse(at, "an array of member names was expected");
        std::vector<std::string> out;
        for (const auto& name : v) {
            // Every element must be a string. Duplicates are kept as given.
            if (!name.is_string())
                refuse(at, "an array of member names was expected");
            out.push_back(name.get<std::string>());
        }
        return out;
    }

    Schema::Compiled& out_;
};

// Deeper than any document kelvo writes; only a $ref that leads back to itself gets there.
const int kMaxDepth = 200;

// at is the place in the checked document, schema the place of the failing subschema.
struct Violation {
    Pointer at;      // in the instance
    Pointer schema;  // the subschema whose keyword failed
    std::string keyword;
    std::string what;

    // For example: instance "/a/0": type: expected string, got 3 [schema #/properties/a/items].
    std::string text() const
    {
        return "instance \"" + pointerText(at) + "\": " + keyword + ": " + what + " [schema #" +
               pointerText(schema) + "]";
    }
};

using Result = std::optional<Violation>;

Result fail(const Node& n, const Pointer& at, const std::string& keyword, const std::string& what)
{
    // Records the node's place, not the keyword's. The keyword travels separately.
    return Violation{at, n.where, keyword, what};
}

// Names in kTypeNames order joined by " or ": 33 gives "null or string".
std::string typeNames(unsigned types)
{
    std::string out;
    for (const auto& [name, bit] : kTypeNames)
        if (types & bit)
            out += std::string(out.empty() ? "" : " or ") + name;
    return out;
}

// Declared ahead because check and the helpers below call one another.
Result check(const Node& n, const json& v, const Pointer& at, int depth);

// Keywords run in a fixed order and the first failure wins. For example, a value with the wrong
// type reports type, never const.
Result checkValue(const Node& n, const json& v, const Pointer& at)
{
    if (n.types && !(typeOf(v) & n.types))
        return fail(n, at, "type", "expected " + typeNames(n.types) + ", got " + shown(v));
    if (n.constValue && !equal(*n.constValue, v))
        return fail(n, at, "const", "expected " + shown(*n.constValue) + ", got " + shown(v));
    if (n.enumValues) {
        bool found = false;
        for (const auto& e : *n.enumValues)
            found |= equal(e, v);
        if (!found)
            return fail(n, at, "enum",
                        "expected one of " + shown(*n.enumValues) + ", got " + shown(v));
    }
    // minimum and maximum test only numbers. Other values pass them.
    if (v.is_number()) {
        if (n.minimum && compareNumbers(v, *n.minimum) < 0)
            return fail(n, at, "minimum",
                        "expected at least " + shown(*n.minimum) + ", got " + shown(v));
        if (n.maximum && compareNumbers(v, *n.maximum) > 0)
            return fail(n, at, "maximum",
                        "expected at most " + shown(*n.maximum) + ", got " + shown(v));
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        size_t length = codePoints(s);
        if (n.minLength && length < *n.minLength)
            return fail(n, at, "minLength",
                        "expected at least " + std::to_string(*n.minLength) + " characters, got " +
                            std::to_string(length));
        if (n.maxLength && length > *n.maxLength)
            return fail(n, at, "maxLength",
                        "expected at most " + std::to_string(*n.maxLength) + " characters, got " +
                            std::to_string(length));
        // regex_search matches anywhere in the text unless the pattern anchors itself.
        if (n.pattern && !std::regex_search(s, *n.pattern))
            return fail(n, at, "pattern",
                        "expected a match of " + shown(n.patternText) + ", got " + shown(v));
    }
    return {};
}

// Counts are checked before the elements. Elements go in order, and the first failing one is
// reported under its index.
Result checkArray(const Node& n, const json& v, const Pointer& at, int depth)
{
    if (n.minItems && v.size() < *n.minItems)
        return fail(n, at, "minItems",
                    "expected at least " + std::to_string(*n.minItems) + " items, got " +
                        std::to_string(v.size()));
    if (n.maxItems && v.size() > *n.maxItems)
        return fail(n, at, "maxItems",
                    "expected at most " + std::to_string(*n.maxItems) + " items, got " +
                        std::to_string(v.size()));
    if (n.items)
        for (size_t i = 0; i < v.size(); ++i)
            if (Result e = check(*n.items, v[i], child(at, std::to_string(i)), depth + 1))
                return e;
    return {};
}

// Checks required, then dependentRequired, then each member in the object's iteration order,
// stopping at the first violation.
Result checkObject(const Node& n, const json& v, const Pointer& at, int depth)
{
    for (const auto& name : n.required)
        if (!v.contains(name))
            return fail(n, at, "required", "member " + shown(name) + " is missing");
    for (const auto& [name, wanted] : n.dependentRequired)
        if (v.contains(name))
            for (const auto& other : wanted)
                if (!v.contains(other))
                    return fail(n, at, "dependentRequired",
                                "member " + shown(other) + " is missing, required with " +
                                    shown(name));
    for (auto it = v.begin(); it != v.end(); ++it) {
        Pointer inner = child(at, it.key());
        auto p = n.properties.find(it.key());
        Result e;
        // A member listed in properties is checked only against it. additionalProperties covers
        // only unlisted members, and without it they are allowed.
        if (p != n.properties.end())
            e = check(*p->second, it.value(), inner, depth + 1);
        else if (n.additionalProperties && n.additionalProperties->always == false)
            e = fail(n, at, "additionalProperties",
                     "member " + shown(it.key()) + " is not allowed");
        else if (n.additionalProperties)
            e = check(*n.additionalProperties, it.value(), inner, depth + 1);
        // The name is checked only when the member's value passed.
        if (!e && n.propertyNames) {
            // The name is no place in the instance: the violation stands at the object.
            if ((e = check(*n.propertyNames, it.key(), at, depth + 1))) {
                // Keeps the inner keyword inside the text. For example: member name "X": pattern:
                // expected a match of ....
                e->what = "member name " + shown(it.key()) + ": " + e->keyword + ": " + e->what;
                e->keyword = "propertyNames";
            }
        }
        if (e)
            return e;
    }
    return {};
}

// "; [0] why; [1] why" for the subschemas of anyOf or oneOf that did not match.
std::string misses(const std::vector<const Node*>& list, const json& v, const Pointer& at,
                   int depth, std::vector<size_t>* matched)
{
    // Every subschema is checked, with no early stop. oneOf needs the full count of matches.
    std::string why;
    for (size_t i = 0; i < list.size(); ++i) {
        if (Result e = check(*list[i], v, at, depth + 1))
            why += "; [" + std::to_string(i) + "] " + e->text();
        else
            matched->push_back(i);
    }
    return why;
}

Result checkApplicators(const Node& n, const json& v, const Pointer& at, int depth)
{
    // A $ref is one more condition beside the sibling keywords, not a replacement for them.
    if (n.refTarget)
        if (Result e = check(*n.refTarget, v, at, depth + 1))
            return e;
    for (const Node* s : n.allOf)
        if (Result e = check(*s, v, at, depth + 1))
            return e;
    std::vector<size_t> matched;
    if (!n.anyOf.empty()) {
        std::string why = misses(n.anyOf, v, at, depth, &matched);
        if (matched.empty())
            return fail(n, at, "anyOf", "expected a match of at least one schema" + why);
    }
    if (!n.oneOf.empty()) {
        // Cleared so that anyOf's matches do not count toward oneOf.
        matched.clear();
        std::string why = misses(n.oneOf, v, at, depth, &matched);
        if (matched.empty())
            return fail(n, at, "oneOf", "expected a match of exactly one schema, got none" + why);
        // Only the first two matching indices are named, whatever the total.
        if (matched.size() > 1)
            return fail(n, at, "oneOf",
                        "expected a match of exactly one schema, got " +
                            std::to_string(matched[0]) + " and " + std::to_string(matched[1]));
    }
    // Fails exactly when the negated subschema passes.
    if (n.notSchema && !check(*n.notSchema, v, at, depth + 1))
        return fail(n, at, "not", "expected no match of its schema, got " + shown(v));
    if (n.ifSchema) {
        // Whether if passes picks the branch. if's own violation is never reported. Without the
        // chosen branch, the value passes.
        const Node* branch = check(*n.ifSchema, v, at, depth + 1) ? n.elseSchema : n.thenSchema;
        if (branch)
            return check(*branch, v, at, depth + 1);
    }
    return {};
}

Result check(const Node& n, const json& v, const Pointer& at, int depth)
{
    // depth counts nested checks, not the document's depth, so a $ref cycle ends here instead of
    // overflowing the stack.
    if (depth > kMaxDepth)
        return fail(n, at, "$ref",
                    "the schema recurses deeper than " + std::to_string(kMaxDepth) + " levels");
    // A boolean schema is decided by its value alone.
    if (n.always)
        return *n.always ? Result() : fail(n, at, "false", "no value is allowed here");
    // Value keywords, then object or array keywords, then applicators. The first violation stops
    // the rest.
    Result e = checkValue(n, v, at);
    if (!e && v.is_object())
        e = checkObject(n, v, at, depth);
    if (!e && v.is_array())
        e = checkArray(n, v, at, depth);
    if (!e)
        e = checkApplicators(n, v, at, depth);
    return e;
}

}  // namespace

Schema::Schema(const json& schema)
{
    // Built in full before being stored, so a refusal thrown on the way leaves no half-built
    // schema.
    auto compiled = std::make_shared<Compiled>();
    Compiler compiler(*compiled);
    compiled->root = compiler.compile(schema, {});
    // Resolution runs after compiling, so a $ref may lead to a definition that appears later in
    // the document.
    for (Node& n : compiled->nodes) {
        if (!n.hasRef)
            continue;
        auto target = compiled->byPointer.find(n.ref);
        // The target must be the place of a compiled subschema. A pointer into a keyword's value,
        // such as "#/required", is refused.
        if (target == compiled->byPointer.end())
            refuse(child(n.where, "$ref"),
                   "$ref \"#" + pointerText(n.ref) + "\" does not lead to a schema");
        n.refTarget = target->second;
    }
    compiled_ = std::move(compiled);
}

Schema Schema::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // Parses without exceptions. Failure shows as a discarded value.
    json schema = json::parse(text.str(), nullptr, false);
    if (schema.is_discarded())
        throw std::runtime_error(path + ": not JSON");
    // Schema errors get the file path as a prefix.
    try {
        return Schema(schema);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

std::string Schema::validate(const json& doc) const
{
    // Validation starts at depth 0 and the root's empty pointer. A passing document gives the
    // empty text.
    Result e = check(*compiled_->root, doc, {}, 0);
    return e ? e->text() : "";
}

}  // namespace jsonschema
