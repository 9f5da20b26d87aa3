// SPDX-License-Identifier: Apache-2.0
// A JSON Schema (draft 2020-12) validator for the keywords that doc/kelvo-json.schema.json
// uses, for the places where the Python validator cannot run (the fuzz targets).
//
// Keywords: type, const, enum, minimum, maximum, minLength, maxLength (in code points),
// pattern, minItems, maxItems, items, required, dependentRequired, properties,
// additionalProperties, propertyNames, allOf, anyOf, oneOf, not, if/then/else, $ref to a
// JSON pointer inside the same document ("#/$defs/..."), $defs and definitions; $schema (draft
// 2020-12 only), $comment, title and description are ignored. Any other keyword fails the load,
// so that a schema that grows a keyword cannot be checked only in part without anyone noticing.
//
// Where the standard and the Python validator differ, this follows Python: 1.0 is an integer;
// true and 1 differ in const and enum. pattern is an ECMAScript regular expression searched in
// the text's bytes (the same as Python's for ASCII patterns and texts).
#ifndef KELVO_TESTS_JSON_SCHEMA_H
#define KELVO_TESTS_JSON_SCHEMA_H

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace jsonschema {

class Schema {
public:
    // Throws std::runtime_error, naming the place in the schema, for a keyword outside the
    // list above, a malformed keyword value or a $ref that leads nowhere.
    explicit Schema(const nlohmann::json& schema);
    // The same for the schema in `path`, or a file that cannot be read or parsed.
    static Schema load(const std::string& path);

    // The first violation, as `instance "POINTER": KEYWORD: what was expected, got what
    // [schema #/POINTER]`, or an empty text when the document validates.
    std::string validate(const nlohmann::json& doc) const;

    struct Node;
    struct Compiled;

private:
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace jsonschema

#endif
