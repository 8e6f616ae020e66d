#pragma once
// JSON text as the server's archive files carry it (the bank archive's
// data.json and the system backup's data.json).
//
// Both files escape the characters <, > and & as \u003c, \u003e and \u0026,
// and the line and paragraph separators U+2028 and U+2029 as \u2028 and
// \u2029, so the text stays harmless when a browser or an HTML page shows
// it; bytes that are not valid UTF-8 become U+FFFD. Everything else is plain
// JSON: other non-ASCII characters are written as they are, keys keep the
// order of the ordered_json value, whole numbers stored as decimals are the
// callers' business (model::JsonNumber).
//
// Two layouts:
//   - Dump(value, 2): the whole value indented by two spaces per level
//     (the bank archive), Dump(value) compact on one line;
//   - MemberDocument: an object whose members are arrays of records, each
//     record compact on a line of its own, written as the records arrive
//     (the system backup):
//
//       {
//         "md_levels": [
//       {"id":1,...},
//       {"id":2,...}
//         ],
//         "md_programs": [
//       {"id":1,...}
//         ]
//       }
//
//     An object without members is "{", an empty line, "}" and a line break.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace jsontext {

// The escaped text of value: compact when indent < 0, else pretty-printed
// with indent spaces per level.
std::string Dump(const nlohmann::ordered_json& value, int indent = -1);
// The same, appended to out.
void AppendDump(std::string& out, const nlohmann::ordered_json& value, int indent = -1);
// One text as a JSON string (quotes included) with the escapes above, appended
// to out: what AppendDump writes for a string value, without building one.
void AppendString(std::string& out, std::string_view text);

// Writes the member layout above into a sink (a file, a ZIP entry), piece by
// piece. Calls must come in the order Begin, then for each member
// BeginMember, Record..., EndMember, then End.
class MemberDocument {
 public:
  explicit MemberDocument(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

  void Begin();
  void BeginMember(std::string_view key);
  void Record(const nlohmann::ordered_json& record);
  // A record whose compact, escaped JSON text the caller made.
  void RecordText(std::string_view text);
  void EndMember();
  void End();

 private:
  std::function<void(std::string_view)> sink_;
  std::string line_;
  bool first_member_ = true;
  bool first_record_ = true;
};

}  // namespace jsontext
