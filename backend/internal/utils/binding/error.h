#pragma once
// What can go wrong when a request body is bound: the body is not JSON, a value
// has the wrong JSON kind, or declared rules fail. response::FormatValidationError
// turns a BindError into the sentence the caller sees.

#include <string>
#include <vector>

namespace binding {

// One failed rule of one field.
struct FieldError {
  std::string field;  // the field's declared name, e.g. "StudentID" (not the JSON key)
  std::string rule;   // "required", "min", "oneof", ...
  std::string param;  // the rule's parameter, e.g. "1" for min=1; empty when it has none
};

struct BindError {
  enum class Kind {
    Fields,  // rules failed: see fields
    Type,    // a JSON value of the wrong kind: path and expected
    Syntax,  // the body is not JSON
    Other,   // anything else: text
  };
  Kind kind = Kind::Other;
  std::vector<FieldError> fields;
  std::string path;      // JSON path of the mismatching value, e.g. "options.text"
  std::string expected;  // name of the kind the field takes, e.g. "teks"
  std::string text;

  static BindError Rules(std::vector<FieldError> f) {
    BindError e;
    e.kind = Kind::Fields;
    e.fields = std::move(f);
    return e;
  }
  static BindError TypeMismatch(std::string path, std::string expected) {
    BindError e;
    e.kind = Kind::Type;
    e.path = std::move(path);
    e.expected = std::move(expected);
    return e;
  }
  static BindError BadSyntax() {
    BindError e;
    e.kind = Kind::Syntax;
    return e;
  }
  static BindError Message(std::string text) {
    BindError e;
    e.kind = Kind::Other;
    e.text = std::move(text);
    return e;
  }
};

}  // namespace binding
