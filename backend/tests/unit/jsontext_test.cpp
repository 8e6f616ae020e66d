// The JSON text of the archive files: HTML-safe escapes, broken UTF-8, key
// order, the indented form and the member layout of the backup document.

#include "internal/utils/jsontext/jsontext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ojson = nlohmann::ordered_json;

TEST(JsonTextTest, EscapesAndKeepsOrder) {
  struct Case {
    ojson value;
    std::string compact;
  };
  const Case cases[] = {
      {ojson{{"b", "<img src=\"x\"> & </p>"}, {"a", 1}},
       R"({"b":"\u003cimg src=\"x\"\u003e \u0026 \u003c/p\u003e","a":1})"},
      // Line and paragraph separators; other non-ASCII stays as it is.
      {ojson{{"t", "a\u2028b\u2029c é"}}, "{\"t\":\"a\\u2028b\\u2029c é\"}"},
      // Bytes that are not UTF-8 become U+FFFD instead of failing the dump.
      {ojson{{"t", std::string("x\xC3(y")}}, "{\"t\":\"x\xEF\xBF\xBD(y\"}"},
      // Keys are escaped too; numbers, flags and null as JSON has them.
      {ojson{{"<k>", nullptr}, {"n", 75}, {"f", 1.5}, {"ok", false}},
       R"({"\u003ck\u003e":null,"n":75,"f":1.5,"ok":false})"},
      {ojson::array(), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsontext::Dump(c.value), c.compact);
}

TEST(JsonTextTest, IndentedFormHasTwoSpacesPerLevel) {
  ojson v{{"bank", {{"id", 3}, {"title", "A&B"}}}, {"questions", ojson::array()}, {"passages", {1}}};
  EXPECT_EQ(jsontext::Dump(v, 2),
            "{\n"
            "  \"bank\": {\n"
            "    \"id\": 3,\n"
            "    \"title\": \"A\\u0026B\"\n"
            "  },\n"
            "  \"questions\": [],\n"
            "  \"passages\": [\n"
            "    1\n"
            "  ]\n"
            "}");
}

TEST(JsonTextTest, MemberDocumentLayout) {
  std::string out;
  jsontext::MemberDocument doc([&](std::string_view s) { out.append(s); });
  doc.Begin();
  doc.End();
  EXPECT_EQ(out, "{\n\n}\n");

  out.clear();
  jsontext::MemberDocument two([&](std::string_view s) { out.append(s); });
  two.Begin();
  two.BeginMember("md_levels");
  two.Record(ojson{{"id", 1}, {"name", "<X>"}});
  two.Record(ojson{{"id", 2}});
  two.EndMember();
  two.BeginMember("md_programs");
  two.Record(ojson{{"id", 1}});
  two.EndMember();
  two.End();
  EXPECT_EQ(out,
            "{\n"
            "  \"md_levels\": [\n"
            "{\"id\":1,\"name\":\"\\u003cX\\u003e\"},\n"
            "{\"id\":2}\n"
            "  ],\n"
            "  \"md_programs\": [\n"
            "{\"id\":1}\n"
            "  ]\n"
            "}\n");
  EXPECT_TRUE(nlohmann::json::accept(out));
}

}  // namespace
