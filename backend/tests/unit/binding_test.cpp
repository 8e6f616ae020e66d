/*
 * Checks binding::Schema, which decodes a JSON body into a plain struct field by field and then
 * applies each field's rule string. It also checks response::FormatValidationError, which turns
 * the returned error into one sentence. A schema is built by chaining Field, List and Object
 * calls; each call names the member, the JSON key, a label and optional rules. Kind errors and
 * rule sentences are checked through BindText. BindFlatText is held to give the same answer and
 * values as BindText for every body. BindMapText keeps keys as sent, and BindJSON writes a 400
 * answer into the HTTP context.
 */
#include "internal/utils/binding/binding.h"

#include <gtest/gtest.h>

#include "internal/utils/response/response.h"

namespace {

// Element type of Request::options; it is bound through its own schema passed to List.
struct Option {
  std::string text;
  bool is_correct = false;
};

// One member for each kind the binder decodes: text, unsigned and signed integers, double, bool,
// list, optional, map of bools, raw JSON and a list of records.
struct Request {
  std::string name;
  std::uint64_t bank_id = 0;
  std::int64_t offset = 0;
  double weight = 0;
  bool active = false;
  std::string email;
  std::string strategy;
  std::vector<std::uint64_t> ids;
  std::optional<std::uint64_t> subject_id;
  std::map<std::string, bool> flags;
  nlohmann::json extra;
  std::vector<Option> options;
};

const binding::Schema<Option>& OptionSchema() {
  // The function-local static builds the schema once and shares it across calls. Fields given
  // without rules are only decoded.
  static const auto s = binding::Schema<Option>()
                            .Field(&Option::text, "text", "Text", "required")
                            .Field(&Option::is_correct, "is_correct", "IsCorrect");
  return s;
}

const binding::Schema<Request>& RequestSchema() {
  // "omitempty" skips the later rules of a field that is absent or null, but not one sent empty
  // (see the ids cases). Text "max=5" counts characters, not bytes. "oneof" takes space-separated
  // choices.
  static const auto s = binding::Schema<Request>()
                            .Field(&Request::name, "name", "Name", "required,max=5")
                            .Field(&Request::bank_id, "bank_id", "BankID")
                            .Field(&Request::offset, "offset", "Offset")
                            .Field(&Request::weight, "weight", "Weight", "omitempty,min=0.5")
                            .Field(&Request::active, "active", "Active")
                            .Field(&Request::email, "email", "Email", "omitempty,email")
                            .Field(&Request::strategy, "strategy", "Strategy", "omitempty,oneof=random sequential")
                            .Field(&Request::ids, "ids", "IDs", "omitempty,min=1")
                            .Field(&Request::subject_id, "subject_id", "SubjectID", "omitempty")
                            .Field(&Request::flags, "flags", "Flags")
                            .Field(&Request::extra, "extra", "Extra")
                            .List(&Request::options, "options", "Options", OptionSchema());
  return s;
}

// Gives the formatted error sentence, or "" when binding succeeds, so each case compares a single
// string.
std::string Sentence(std::string_view body) {
  Request r;
  auto err = RequestSchema().BindText(body, r);
  return err ? response::FormatValidationError(&*err) : "";
}

TEST(Binding, KindsAreChecked) {
  struct Case {
    const char* body;
    const char* want;
  };
  // bank_id is unsigned, so -1, 1.5, "5" and 2^64 (one past the largest value) are all refused.
  // The signed offset refuses 2.0 because the number is written with a fraction. Errors inside
  // maps and lists name a dotted path, such as flags.x or options.text, with no index. A top level
  // that is not an object has the empty path ''. A broken or empty body gives the invalid-JSON
  // sentence instead.
  const std::vector<Case> cases = {
      {R"({"name":"a","bank_id":-1})", "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {R"({"name":"a","bank_id":1.5})",
       "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {R"({"name":"a","bank_id":"5"})",
       "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {R"({"name":"a","bank_id":18446744073709551616})",
       "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {R"({"name":"a","offset":2.0})", "Format data untuk 'offset' tidak sesuai (diharapkan angka bulat)"},
      {R"({"name":5})", "Format data untuk 'name' tidak sesuai (diharapkan teks)"},
      {R"({"name":"a","active":"true"})", "Format data untuk 'active' tidak sesuai (diharapkan true/false)"},
      {R"({"name":"a","weight":"1"})", "Format data untuk 'weight' tidak sesuai (diharapkan angka)"},
      {R"({"name":"a","ids":[1,"2"]})", "Format data untuk 'ids' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {R"({"name":"a","ids":{}})", "Format data untuk 'ids' tidak sesuai (diharapkan daftar (array))"},
      {R"({"name":"a","flags":{"x":1}})", "Format data untuk 'flags.x' tidak sesuai (diharapkan true/false)"},
      {R"({"name":"a","options":[{"text":3}]})", "Format data untuk 'options.text' tidak sesuai (diharapkan teks)"},
      {R"({"name":"a","subject_id":-3})",
       "Format data untuk 'subject_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      // The type error wins over a failing rule elsewhere (name is missing here).
      {R"({"bank_id":"5"})", "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {R"([1,2])", "Format data untuk '' tidak sesuai (diharapkan objek)"},
      {R"({"name":"a",)", "Format data JSON tidak valid"},
      {"", "Format data JSON tidak valid"},
      {"not json", "Format data JSON tidak valid"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sentence(c.body), c.want) << c.body;
}

TEST(Binding, ValuesAreDecoded) {
  Request r;
  r.offset = 9;  // null and absent keys leave a plain field as it was
  // Keys are matched in any letter case, and unknown keys are ignored. The integer 2 is accepted
  // for the double weight. The explicit null for offset leaves the preset 9 in place.
  auto err = RequestSchema().BindText(
      R"({"NAME":"Budi","Bank_ID":7,"offset":null,"weight":2,"active":true,"ids":[3,4],"subject_id":12,)"
      R"("flags":{"a":true},"extra":{"k":[1]},"options":[{"text":"x","is_correct":true}],"unknown":1})",
      r);
  ASSERT_FALSE(err) << response::FormatValidationError(&*err);
  EXPECT_EQ(r.name, "Budi");
  EXPECT_EQ(r.bank_id, 7u);  // keys match in any letter case
  EXPECT_EQ(r.offset, 9);
  EXPECT_DOUBLE_EQ(r.weight, 2.0);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.ids, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(r.subject_id, 12u);
  EXPECT_EQ(r.flags, (std::map<std::string, bool>{{"a", true}}));
  EXPECT_EQ(r.extra, nlohmann::json::parse(R"({"k":[1]})"));
  ASSERT_EQ(r.options.size(), 1u);
  EXPECT_EQ(r.options[0].text, "x");
  EXPECT_TRUE(r.options[0].is_correct);
}

TEST(Binding, ExactKeyWinsOverOtherCase) {
  Request r;
  // The exact-case key is bound even though a key matching only in other case comes first in the
  // body.
  ASSERT_FALSE(RequestSchema().BindText(R"({"Name":"upper","name":"exact"})", r));
  EXPECT_EQ(r.name, "exact");
}

TEST(Binding, RuleSentencesInFieldOrder) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Every field's rules run, and their sentences are joined with ", " in schema order. Some labels
  // show up translated (Name as "Nama", Weight as "Bobot Nilai"), while Email and IDs appear as
  // given. Each list element is checked with its element schema, so an element without text fails
  // required.
  const std::vector<Case> cases = {
      {R"({})", "Nama wajib diisi"},
      {R"({"name":""})", "Nama wajib diisi"},
      {R"({"name":"abcdef"})", "Nama maksimal bernilai/berjumlah 5"},
      {R"({"name":"ééééé"})", ""},  // five characters, ten bytes
      {R"({"name":"a","weight":0.25})", "Bobot Nilai minimal bernilai/berjumlah 0.5"},
      {R"({"name":"a","email":"x@y"})", "Format email pada Email tidak valid"},
      {R"({"name":"a","email":"guru@sekolah.sch.id"})", ""},
      {R"({"name":"a","strategy":"zigzag"})", "Strategy tidak memenuhi syarat validasi (oneof)"},
      {R"({"name":"a","strategy":"random"})", ""},
      {R"({"name":"a","ids":[]})", "IDs minimal bernilai/berjumlah 1"},  // sent empty: not omitted
      {R"({"name":"a","ids":null})", ""},
      {R"({"name":"a","options":[{"text":""},{"text":"b"}]})", "Text wajib diisi"},
      {R"({"name":"","email":"bad","ids":[],"options":[{}]})",
       "Nama wajib diisi, Format email pada Email tidak valid, IDs minimal bernilai/berjumlah 1, Text wajib diisi"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sentence(c.body), c.want) << c.body;
}

struct Required {
  std::string code;
  std::uint64_t id = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::optional<int> level;
  nlohmann::json any;
};

TEST(Binding, RequiredRefusesZeroValuesButAcceptsAnEmptyList) {
  // "required" refuses the zero value of each kind: an empty string, 0, false, a null list, a null
  // optional and JSON null. level has min=1 without omitempty, so leaving it absent also fails.
  // That gives 7 errors, one per field. An empty list, an optional holding "" and a JSON 0 all
  // pass.
  const auto schema = binding::Schema<Required>()
                          .Field(&Required::code, "code", "Code", "required")
                          .Field(&Required::id, "id", "ID", "required")
                          .Field(&Required::flag, "flag", "Flag", "required")
                          .Field(&Required::tags, "tags", "Tags", "required")
                          .Field(&Required::note, "note", "Note", "required")
                          .Field(&Required::level, "level", "Level", "min=1")
                          .Field(&Required::any, "any", "Any", "required");
  Required r;
  auto err = schema.BindText(R"({"code":"","id":0,"flag":false,"tags":null,"note":null,"any":null})", r);
  ASSERT_TRUE(err);
  ASSERT_EQ(err->fields.size(), 7u);
  EXPECT_EQ(response::FormatValidationError(&*err),
            "Kode wajib diisi, ID wajib diisi, Flag wajib diisi, Tags wajib diisi, Note wajib diisi, "
            "Level minimal bernilai/berjumlah 1, Any wajib diisi");

  Required ok;
  EXPECT_FALSE(schema.BindText(R"({"code":"x","id":1,"flag":true,"tags":[],"note":"","level":1,"any":0})", ok));
  EXPECT_EQ(ok.note, "");
}

TEST(Binding, UnknownRuleIsAProgrammingError) {
  // Rule strings are parsed while the schema is built, so a misspelt rule throws logic_error there
  // rather than at bind time.
  EXPECT_THROW(binding::Schema<Required>().Field(&Required::code, "code", "Code", "requird"), std::logic_error);
}

TEST(Binding, MapKeepsKeysExactly) {
  nlohmann::json out;
  // BindMapText fills a raw JSON object and keeps each key exactly as sent, with its case and its
  // dots. A non-object top level and broken JSON give the same sentences as a struct bind.
  EXPECT_FALSE(binding::BindMapText(R"({"Cbt_Token_Life":30,"a.b":[1]})", out));
  EXPECT_TRUE(out.contains("Cbt_Token_Life"));
  EXPECT_TRUE(out["Cbt_Token_Life"].is_number());
  EXPECT_TRUE(out.contains("a.b"));

  auto err = binding::BindMapText("[1]", out);
  ASSERT_TRUE(err);
  EXPECT_EQ(response::FormatValidationError(&*err), "Format data untuk '' tidak sesuai (diharapkan objek)");
  err = binding::BindMapText("{", out);
  ASSERT_TRUE(err);
  EXPECT_EQ(response::FormatValidationError(&*err), "Format data JSON tidak valid");
}

TEST(Binding, BindJSONWritesTheAnswer) {
  httpx::Context c;
  c.req.body = R"({"name":"","bank_id":1})";
  Request r;
  // BindJSON reads c.req.body. On a failed bind it returns false and sets status 400 with a body
  // of status "fail" and the sentence as message.
  EXPECT_FALSE(binding::BindJSON(c, RequestSchema(), r));
  EXPECT_EQ(c.res.status, 400);
  EXPECT_EQ(nlohmann::json::parse(c.res.body),
            nlohmann::json::parse(R"({"status":"fail","message":"Nama wajib diisi"})"));
}

}  // namespace

namespace {

struct Inner {
  std::string code;
};
struct Outer {
  Inner inner;
};

TEST(Binding, NestedRecordsAreCheckedAlsoWhenAbsent) {
  // Object nests a record schema. Its rules run even when the key is absent or null, so the inner
  // required rule still fires. Inner keys match in any case, and a kind error inside gets the
  // dotted path inner.code.
  const auto inner = binding::Schema<Inner>().Field(&Inner::code, "code", "Code", "required");
  const auto outer = binding::Schema<Outer>().Object(&Outer::inner, "inner", "Inner", inner);
  struct Case {
    const char* body;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"({})", "Kode wajib diisi"},
      {R"({"inner":null})", "Kode wajib diisi"},
      {R"({"inner":{"CODE":"x"}})", ""},
      {R"({"inner":[]})", "Format data untuk 'inner' tidak sesuai (diharapkan objek)"},
      {R"({"inner":{"code":1}})", "Format data untuk 'inner.code' tidak sesuai (diharapkan teks)"},
  };
  for (const auto& c : cases) {
    Outer o;
    auto err = outer.BindText(c.body, o);
    EXPECT_EQ(err ? response::FormatValidationError(&*err) : "", c.want) << c.body;
  }
}

// A login form read flat: only the top level is kept, so the answer is the
// one a whole read gives, for bodies of every shape.
struct Login {
  std::string email;
  std::string password;
};

const binding::Schema<Login>& LoginSchema() {
  // Both fields are required, and email is also checked for a valid address shape.
  static const auto s = binding::Schema<Login>()
                            .Field(&Login::email, "email", "Email", "required,email")
                            .Field(&Login::password, "password", "Password", "required");
  return s;
}

TEST(Binding, AFlatReadAnswersLikeAWholeOne) {
  // 200000 opening braces make a deeply nested, unclosed body. With the duplicate key, nested
  // extras, non-object tops and truncated input, it tests that both reads agree on the error and
  // on which values end up in the fields.
  const std::string many(200000, '{');
  const std::vector<std::string> bodies = {
      R"({"email":"a@b.id","password":"rahasia"})",
      R"({"EMAIL":"a@b.id","Password":"rahasia","extra":[{},{"x":[1,2,3]}]})",
      R"({"email":{"x":1},"password":"p"})",
      R"({"email":["a@b.id"],"password":"p"})",
      R"({"email":null,"password":"p"})",
      R"({"email":"bukan surel","password":"p"})",
      R"({"email":"a@b.id","password":7})",
      R"({"email":"a@b.id","email":"c@d.id","password":"p"})",
      R"([{},{},{}])",
      R"("teks")",
      R"({"email":"a@b.id",)",
      "",
      "[" + std::string(10, '[') + std::string(10, ']') + "]",
      "[" + many,
  };
  for (const auto& body : bodies) {
    Login whole, flat;
    const auto a = LoginSchema().BindText(body, whole);
    const auto b = LoginSchema().BindFlatText(body, flat);
    const std::string want = a ? response::FormatValidationError(&*a) : "";
    const std::string got = b ? response::FormatValidationError(&*b) : "";
    EXPECT_EQ(got, want) << body.substr(0, 80);
    EXPECT_EQ(flat.email, whole.email) << body.substr(0, 80);
    EXPECT_EQ(flat.password, whole.password) << body.substr(0, 80);
  }
}

}  // namespace
