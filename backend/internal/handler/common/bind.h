#pragma once
// Binding helpers shared by handlers: a body that may come as JSON or as a
// form, and the ids request of bulk routes.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "internal/httpx/http.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler {

// Whether the request carries a form (multipart or url-encoded) rather than JSON.
bool IsForm(const httpx::Request& req);

// The plain fields of a form as a JSON object for the schema a JSON body would
// meet: text fields as sent; id fields that hold a whole number become
// numbers, other text in them stays text (the schema then reports the wrong
// kind), empty ones are left out.
nlohmann::json FormAsJSON(const httpx::Request& req, std::initializer_list<const char*> text_fields,
                          std::initializer_list<const char*> id_fields);

// Binds a JSON body, or a form's fields, into out; on failure writes the 400
// answer the JSON binding gives and returns false.
template <class T>
bool BindBodyOrForm(httpx::Context& c, const binding::Schema<T>& schema, T& out,
                    std::initializer_list<const char*> text_fields, std::initializer_list<const char*> id_fields) {
  if (!IsForm(c.req)) return binding::BindJSON(c, schema, out);
  if (auto err = schema.Bind(FormAsJSON(c.req, text_fields, id_fields), out)) {
    response::ValidationError(c, *err);
    return false;
  }
  return true;
}

// The file part of a form; nullptr when the request is no form or lacks it.
const httpx::MultipartPart* FormFileOf(const httpx::Request& req, const char* field);

// The ids request of bulk routes: {"ids": [1, 2, 3]}.
enum class IdsRule {
  Required,    // "ids" must be present (an empty list passes)
  AtLeastOne,  // and hold at least one id
};

// Binds {"ids": [...]} into ids; on failure writes the 400 answer and
// returns false.
bool BindIds(httpx::Context& c, std::vector<std::uint64_t>& ids, IdsRule rule = IdsRule::Required);

}  // namespace handler
