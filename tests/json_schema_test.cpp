// SPDX-License-Identifier: Apache-2.0
// The schema validator of the fuzz targets: each keyword on small cases, the schemas it refuses
// to load, and its verdicts on real kelvo documents, against python3-jsonschema's.
#include "json_schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "inproc.h"
#include "replies.h"

namespace {

using json = nlohmann::json;
using jsonschema::Schema;

// One keyword check: schema and instance are JSON texts parsed afresh per test, and violation is
// the exact string Schema::validate must return, so its wording, the escaped instance pointer and
// the trailing "[schema #...]" location all have to match.
struct Case {
    const char* name;
    const char* schema;
    const char* instance;
    // Kept per field as a C string so kCases can be a constant aggregate; "" is compared as an
    // empty std::string, which is what a passing instance yields.
    const char* violation;  // empty: the instance validates
};

// In nested cases the pointers name the failing spot, not the keyword that led there: in "items",
// [1,"x"] fails at element 1, so the instance is "/1" and the schema "#/items". In anyOf and
// oneOf, each branch's own violation is quoted after its index. In "ref_beside_keywords", the $ref
// target passes "ab" as a string, yet the sibling maxLength still fails at #/properties/x.
const Case kCases[] = {
    // type
    {"integral_float_is_integer", R"({"type":"integer"})", "1.0", ""},
    {"fraction_is_no_integer", R"({"type":"integer"})", "1.5",
     R"(instance "": type: expected integer, got 1.5 [schema #])"},
    {"boolean_is_no_integer", R"({"type":"integer"})", "true",
     R"(instance "": type: expected integer, got true [schema #])"},
    {"integer_is_number", R"({"type":"number"})", "3", ""},
    {"type_list", R"({"type":["string","null"]})", "0",
     R"(instance "": type: expected null or string, got 0 [schema #])"},
    {"type_list_match", R"({"type":["string","null"]})", "null", ""},
    {"array_is_no_object", R"({"type":"object"})", "[]",
     R"(instance "": type: expected object, got [] [schema #])"},
    // const, enum
    {"const_integer_float", R"({"const":1})", "1.0", ""},
    {"const_true_is_not_1", R"({"const":1})", "true",
     R"(instance "": const: expected 1, got true [schema #])"},
    {"const_null", R"({"const":null})", "null", ""},
    {"const_object", R"({"const":{"a":[1,"x"]}})", R"({"a":[1,"x"]})", ""},
    {"const_object_differs", R"({"const":{"a":[1,"x"]}})", R"({"a":[1,"y"]})",
     R"(instance "": const: expected {"a":[1,"x"]}, got {"a":[1,"y"]} [schema #])"},
    {"enum_miss", R"({"enum":["a",null]})", R"("b")",
     R"(instance "": enum: expected one of ["a",null], got "b" [schema #])"},
    {"enum_null", R"({"enum":["a",null]})", "null", ""},
    {"enum_false_is_not_0", R"({"enum":[false]})", "0",
     R"(instance "": enum: expected one of [false], got 0 [schema #])"},
    // minimum, maximum
    {"below_minimum", R"({"minimum":0})", "-1",
     R"(instance "": minimum: expected at least 0, got -1 [schema #])"},
    {"at_maximum", R"({"maximum":4294967295})", "4294967295", ""},
    {"above_maximum", R"({"maximum":4294967295})", "4294967296",
     R"(instance "": maximum: expected at most 4294967295, got 4294967296 [schema #])"},
    {"below_int32", R"({"minimum":-2147483648})", "-2147483649",
     R"(instance "": minimum: expected at least -2147483648, got -2147483649 [schema #])"},
    {"unsigned_above_int64", R"({"maximum":9223372036854775807})", "18446744073709551615",
     R"(instance "": maximum: expected at most 9223372036854775807, got 18446744073709551615 [schema #])"},
    {"fraction_above", R"({"maximum":255})", "255.5",
     R"(instance "": maximum: expected at most 255, got 255.5 [schema #])"},
    {"bounds_skip_texts", R"({"minimum":0,"maximum":1})", R"("7")", ""},
    // minLength, maxLength: code points, as Python counts them
    {"two_code_points_four_bytes", R"({"maxLength":2})", R"("\u00e9\u00e9")", ""},
    {"too_long", R"({"maxLength":2})", R"("abc")",
     R"(instance "": maxLength: expected at most 2 characters, got 3 [schema #])"},
    {"too_short", R"({"minLength":1})", R"("")",
     R"(instance "": minLength: expected at least 1 characters, got 0 [schema #])"},
    // pattern
    {"pattern_match", R"({"pattern":"^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"})", R"("10.0.0.1")", ""},
    {"pattern_miss", R"({"pattern":"^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"})", R"("10.0.0.1000")",
     R"(instance "": pattern: expected a match of "^[0-9]{1,3}(\\.[0-9]{1,3}){3}$", got "10.0.0.1000" [schema #])"},
    {"pattern_searches", R"({"pattern":"b"})", R"("abc")", ""},
    // minItems, maxItems, items
    {"too_many_items", R"({"maxItems":1})", "[1,2]",
     R"(instance "": maxItems: expected at most 1 items, got 2 [schema #])"},
    {"too_few_items", R"({"minItems":1})", "[]",
     R"(instance "": minItems: expected at least 1 items, got 0 [schema #])"},
    {"items", R"({"items":{"type":"integer"}})", R"([1,"x"])",
     R"(instance "/1": type: expected integer, got "x" [schema #/items])"},
    // required, dependentRequired
    {"required", R"({"required":["a","b"]})", R"({"a":1})",
     R"(instance "": required: member "b" is missing [schema #])"},
    {"required_skips_non_objects", R"({"required":["a"]})", "[]", ""},
    {"dependent_missing", R"({"dependentRequired":{"a":["b"]}})", R"({"a":1})",
     R"(instance "": dependentRequired: member "b" is missing, required with "a" [schema #])"},
    {"dependent_absent", R"({"dependentRequired":{"a":["b"]}})", R"({"b":1})", ""},
    // properties, additionalProperties, propertyNames
    {"property_pointer_escaped", R"({"properties":{"a/b~":{"type":"string"}}})", R"({"a/b~":1})",
     R"(instance "/a~1b~0": type: expected string, got 1 [schema #/properties/a~1b~0])"},
    {"no_additional", R"({"properties":{"a":true},"additionalProperties":false})",
     R"({"a":1,"b":2})",
     R"(instance "": additionalProperties: member "b" is not allowed [schema #])"},
    {"additional_schema", R"({"properties":{"a":true},"additionalProperties":{"type":"integer"}})",
     R"({"a":"x","b":"y"})",
     R"(instance "/b": type: expected integer, got "y" [schema #/additionalProperties])"},
    {"property_names", R"({"propertyNames":{"enum":["a"]}})", R"({"a":1,"b":1})",
     R"(instance "": propertyNames: member name "b": enum: expected one of ["a"], got "b" [schema #/propertyNames])"},
    {"false_schema", R"({"properties":{"a":false}})", R"({"a":1})",
     R"(instance "/a": false: no value is allowed here [schema #/properties/a])"},
    // allOf, anyOf, oneOf, not
    {"all_of", R"({"allOf":[{"type":"object"},{"required":["a"]}]})", "{}",
     R"(instance "": required: member "a" is missing [schema #/allOf/1])"},
    {"any_of_none", R"({"anyOf":[{"type":"string"},{"minimum":5}]})", "3",
     R"(instance "": anyOf: expected a match of at least one schema; [0] instance "": type: expected string, got 3 [schema #/anyOf/0]; [1] instance "": minimum: expected at least 5, got 3 [schema #/anyOf/1] [schema #])"},
    {"any_of_one", R"({"anyOf":[{"type":"string"},{"minimum":5}]})", "6", ""},
    {"one_of_two", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "5",
     R"(instance "": oneOf: expected a match of exactly one schema, got 0 and 1 [schema #])"},
    {"one_of_none", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "-1.5",
     R"(instance "": oneOf: expected a match of exactly one schema, got none; [0] instance "": type: expected integer, got -1.5 [schema #/oneOf/0]; [1] instance "": minimum: expected at least 0, got -1.5 [schema #/oneOf/1] [schema #])"},
    {"one_of_one", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "0.5", ""},
    {"not", R"({"not":{"required":["error"]}})", R"({"error":1})",
     R"(instance "": not: expected no match of its schema, got {"error":1} [schema #])"},
    // if, then, else
    {"then",
     R"({"if":{"properties":{"s":{"const":1}}},"then":{"required":["e"]},"else":{"not":{"required":["e"]}}})",
     R"({"s":1})", R"(instance "": required: member "e" is missing [schema #/then])"},
    {"else",
     R"({"if":{"properties":{"s":{"const":1}}},"then":{"required":["e"]},"else":{"not":{"required":["e"]}}})",
     R"({"s":2,"e":0})",
     R"(instance "": not: expected no match of its schema, got {"e":0,"s":2} [schema #/else])"},
    {"if_then_met",
     R"({"if":{"properties":{"s":{"const":1}}},"then":{"required":["e"]},"else":{"not":{"required":["e"]}}})",
     R"({"s":1,"e":0})", ""},
    {"if_alone", R"({"if":{"const":1}})", "2", ""},
    // $ref, $defs, definitions; annotations
    {"ref_escaped",
     R"({"$defs":{"a~b/c":{"type":"string"}},"properties":{"x":{"$ref":"#/$defs/a~0b~1c","maxLength":1}}})",
     R"({"x":2})", R"(instance "/x": type: expected string, got 2 [schema #/$defs/a~0b~1c])"},
    {"ref_beside_keywords",
     R"({"$defs":{"t":{"type":"string"}},"properties":{"x":{"$ref":"#/$defs/t","maxLength":1}}})",
     R"({"x":"ab"})",
     R"(instance "/x": maxLength: expected at most 1 characters, got 2 [schema #/properties/x])"},
    {"definitions", R"({"definitions":{"n":{"type":"null"}},"$ref":"#/definitions/n"})", "0",
     R"(instance "": type: expected null, got 0 [schema #/definitions/n])"},
    {"ref_to_root", R"({"type":"object","properties":{"next":{"$ref":"#"}}})",
     R"({"next":{"next":1}})", R"(instance "/next/next": type: expected object, got 1 [schema #])"},
    {"annotations",
     R"({"$schema":"https://json-schema.org/draft/2020-12/schema","$comment":"c","title":"t","description":"d"})",
     "1", ""},
};

// gtest picks this overload when it prints a Case parameter, so failure output shows the case name
// instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Empty fixture; it only gives TEST_P a parameter type.
class Keyword : public ::testing::TestWithParam<Case> {};

TEST_P(Keyword, FirstViolation)
{
    const Case& c = GetParam();
    // Construction parses and checks the whole schema; a schema it refuses throws here and fails
    // the case rather than reporting a violation.
    Schema schema{json::parse(c.schema)};
    // The schema and instance texts are streamed only when the strings differ, to show which
    // inputs produced the wrong verdict.
    EXPECT_EQ(schema.validate(json::parse(c.instance)), c.violation) << c.schema << "\n"
                                                                     << c.instance;
}

// Test names come from Case::name, so each must be unique and made only of letters, digits and
// underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(JsonSchema, Keyword, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A schema it cannot check in full is refused at load, naming the place.
TEST(JsonSchema, RefusesWhatItCannotCheck)
{
    // Each pair is a schema text and a fragment of the error it must raise; the fragment is
    // matched as a substring, so only the quoted part of the message is pinned.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"format":"date"})", R"(schema at #/format: keyword "format" is not supported)"},
        {R"({"properties":{"a":{"patternProperties":{}}}})",
         R"(schema at #/properties/a/patternProperties: keyword "patternProperties")"},
        {R"({"$defs":{"a":{"minimum":"1"}}})", "schema at #/$defs/a/minimum: minimum is a number"},
        {R"({"$ref":"#/$defs/missing"})", R"("#/$defs/missing" does not lead to a schema)"},
        {R"({"properties":{"a":true},"$ref":"#/properties"})", "does not lead to a schema"},
        {R"({"$ref":"other.json#/a"})", "does not point into this schema"},
        {R"({"type":"int"})", "schema at #/type: unknown type \"int\""},
        {R"({"items":[{}]})", "items as an array"},
        {R"({"$schema":"http://json-schema.org/draft-07/schema#"})", "only draft 2020-12"},
        {R"({"pattern":"("})", "pattern does not compile"},
        {R"({"required":"a"})", "an array of member names"},
        {R"({"maxLength":-1})", "a non-negative integer"},
        {R"({"anyOf":[]})", "anyOf is a non-empty array"},
        {R"({"not":3})", "schema at #/not: a schema is an object or a boolean"},
    };
    // Each schema must throw std::runtime_error from construction; any other exception type
    // escapes the loop and fails the whole test.
    for (const auto& [schema, why] : cases) {
        try {
            Schema s{json::parse(schema)};
            // Reached only if construction returned, meaning the schema was accepted.
            ADD_FAILURE() << schema << " was loaded";
        } catch (const std::runtime_error& e) {
            // find returns npos when the fragment is absent, which fails with the full message for
            // comparison.
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos)
                << schema << ": " << e.what();
        }
    }
    // A file that cannot be read is refused through the same exception type as a bad schema.
    EXPECT_THROW(Schema::load("/nonexistent/schema.json"), std::runtime_error);
}

// Real documents: kelvo --json on every well-formed reply, with no daemon and on a refused
// command line, and each of them spoilt in a few ways. Both validators must pass or fail each
// document alike.
std::vector<json> realDocuments()
{
    std::vector<std::vector<std::string>> lines = replies::commands();
    std::vector<json> docs;
    // Prepends --json, runs kelvo in process against the scripted connections and parses its
    // standard output with exceptions off. Output that is not JSON becomes a discarded value: it
    // is flagged, left out of docs, and collection goes on.
    auto run = [&docs](std::vector<std::string> args, const std::vector<inproc::Conn>& script) {
        args.insert(args.begin(), "--json");
        inproc::Result r = inproc::run(args, script);
        json doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        if (!doc.is_discarded())
            docs.push_back(doc);
    };
    for (const replies::Golden& g : replies::all()) {
        std::vector<inproc::Conn> script;
        // One scripted connection per golden reply, in the reply's order, each carrying that
        // reply's bytes.
        for (const auto& reply : g.replies)
            script.push_back({reply.bytes});
        run(g.args, script);
    }
    // An empty script leaves every connection unanswered; these three runs add the no-daemon and
    // refused-command-line documents described above.
    run({"dump", "-l"}, {});
    run({"pwr", "-S", "2"}, {});
    run({"--attempts", "1", "diag", "-f", "1", "-c", "2", "-h", "3", "-p", "4"}, {});

    // The count is taken before the loop because spoilt copies are appended to docs inside it;
    // bounding by docs.size() would spoil the copies as well.
    size_t real = docs.size();
    for (size_t i = 0; i < real; ++i) {
        // Copied, not referenced, since push_back on docs can reallocate it while d is still in
        // use.
        json d = docs[i];
        json spoilt = d;
        // The status as text, e.g. 0 becomes "0"; a document without status is treated as 0.
        spoilt["status"] = std::to_string(d.value("status", 0));
        docs.push_back(spoilt);
        spoilt = d;
        spoilt["bogus"] = 1;
        docs.push_back(spoilt);
        spoilt = d;
        // erase by key removes nothing when "command" is absent, so such a copy equals the
        // original.
        spoilt.erase("command");
        docs.push_back(spoilt);
        spoilt = d;
        // Swaps the status between success and failure: 0 becomes 52, any other value becomes 0.
        spoilt["status"] = d.value("status", 0) == 0 ? 52 : 0;
        docs.push_back(spoilt);
        // Each member holding a non-empty array whose first element is an object yields two more
        // copies, so a document adds four copies plus two per such array.
        for (auto& [key, value] : d.items())
            if (value.is_array() && !value.empty() && value[0].is_object()) {
                spoilt = d;
                spoilt[key][0]["extra"] = true;
                docs.push_back(spoilt);
                spoilt = d;
                // nlohmann::json keeps object members sorted by key, so this drops the
                // alphabetically first member of the first element.
                spoilt[key][0].erase(spoilt[key][0].begin());
                docs.push_back(spoilt);
            }
    }
    return docs;
}

TEST(JsonSchema, AgreesWithPythonOnKelvoDocuments)
{
    // The same schema file is given to the Python checker below, so both validators judge against
    // identical rules.
    Schema schema = Schema::load(JSON_SCHEMA);
    std::vector<json> docs = realDocuments();
    // Guards against a corpus too small for the agreement to mean much, e.g. if golden replies
    // stopped producing documents.
    ASSERT_GT(docs.size(), 50u);

    char path[] = "/tmp/json-schema-test.XXXXXX";
    // mkstemp fills in the X's and creates the file; the descriptor is closed at once because the
    // file is reopened by name.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The scope closes the stream, flushing every line before the checker reads the file.
        std::ofstream out(path);
        // Indent -1 keeps each document on one line, and ensure_ascii escapes non-ASCII bytes, so
        // line N of the file is document N-1 of docs.
        for (const json& d : docs)
            out << d.dump(-1, ' ', true) << "\n";
    }
    std::string cmd = std::string(PYTHON3) + " " + SCHEMA_CHECK + " " + JSON_SCHEMA + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Document numbers are 1-based, matching line numbers in the file.
    std::set<size_t> pythonFails;  // numbered from 1
    std::string all;
    // Every line, matched or not, is also kept in all, so a failure shows the checker's full
    // output.
    char line[65536];
    while (std::fgets(line, sizeof line, p)) {
        all += line;
        size_t number = 0;
        // Only lines that start with "document <number>:" count as a failed document; any other
        // output is kept solely for messages.
        if (std::sscanf(line, "document %zu:", &number) == 1)
            pythonFails.insert(number);
    }
    // pclose returns the checker's wait status. Exit 0 or 1 is accepted; any other code, or death
    // by a signal, stops the test with the checker's output.
    int status = pclose(p);
    // The file is removed before the assertion, so a failed check does not leave it behind.
    unlink(path);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << all;

    size_t valid = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        std::string violation = schema.validate(docs[i]);
        // The bool adds 1 for each document this validator accepts.
        valid += violation.empty();
        // Document i is number i + 1 on the Python side; both validators must give the same pass
        // or fail verdict.
        EXPECT_EQ(violation.empty(), pythonFails.count(i + 1) == 0)
            << docs[i].dump() << "\nhere: " << violation << "\npython: " << all;
    }
    // Both verdicts must have been at stake.
    EXPECT_GT(valid, 0u);
    // With only one verdict present, a validator that always passed or always failed could still
    // agree; requiring both shows the comparison discriminates.
    EXPECT_LT(valid, docs.size());
}

}  // namespace
