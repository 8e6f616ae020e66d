#pragma once
// Real .docx packages for the Word tests, made while the tests run (only the
// generators are committed):
//   - Docx(specs): python-docx (Debian's python3-docx) writes paragraphs, runs,
//     pictures and tables, then the package is edited as a ZIP for raw XML,
//     extra parts and relationships (tests/support/word_fixture.py);
//   - WriterDocx(files): LibreOffice Writer without its GUI turns flat ODT
//     texts into .docx, the way a school's office suite writes them: split
//     runs, real list numbering and Office Math. One soffice run converts every
//     file of a suite (it is slow to start), with a profile of its own;
//   - PandocDocx(files): pandoc turns Markdown into .docx (list items whose
//     further paragraphs hang on a bullet level with a blank level text,
//     formulas as Office Math).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/office.h"
#include "tests/support/server.h"
#include "tests/support/wordml.h"

namespace wordtest {

// The relationship type of a picture in a Word package.
inline constexpr const char* kRelImage = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

using json = nlohmann::json;

inline std::filesystem::path TempDir(const std::string& tag) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zv-" + tag + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// name -> .docx bytes for every spec of {"name.docx": spec, ...} (see word_fixture.py).
inline std::map<std::string, std::string> Docx(const json& specs) {
  const auto dir = TempDir("docx");
  std::ofstream(dir / "specs.json", std::ios::binary) << specs.dump();
  auto r = testsupport::RunProgram("/usr/bin/python3",
                                   {std::string(ZV_SOURCE_DIR) + "/backend/tests/support/word_fixture.py",
                                    (dir / "specs.json").string(), dir.string()},
                                   {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> out;
  for (const auto& [name, spec] : specs.items()) out[name] = Slurp(dir / name);
  std::filesystem::remove_all(dir);
  return out;
}

// name (without .fodt) -> .docx bytes, converted by LibreOffice Writer in one run.
inline std::map<std::string, std::string> WriterDocx(const std::map<std::string, std::string>& fodt) {
  std::map<std::string, std::string> in, out;
  for (const auto& [name, text] : fodt) in[name + ".fodt"] = text;
  auto converted = testsupport::OfficeConvert(in, "docx:MS Word 2007 XML");
  for (const auto& [name, text] : fodt) {
    out[name] = converted[name + ".docx"];
    EXPECT_FALSE(out[name].empty()) << name << " did not come out of LibreOffice Writer";
  }
  return out;
}

// name -> .docx bytes for every Markdown text, converted by pandoc.
inline std::map<std::string, std::string> PandocDocx(const std::map<std::string, std::string>& markdown) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fs::exists("/usr/bin/pandoc")) {
    ADD_FAILURE() << "pandoc is missing: run scripts/setup";
    return out;
  }
  const auto dir = TempDir("pandoc");
  for (const auto& [name, text] : markdown) {
    std::ofstream(dir / (name + ".md"), std::ios::binary) << text;
    auto r = testsupport::RunProgram(
        "/usr/bin/pandoc",
        {"-f", "markdown", "-t", "docx", "-o", (dir / (name + ".docx")).string(), (dir / (name + ".md")).string()},
        {{"HOME", dir.string()}}, dir.string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    out[name] = Slurp(dir / (name + ".docx"));
    EXPECT_FALSE(out[name].empty()) << name << ": " << r.err;
  }
  fs::remove_all(dir);
  return out;
}

// A flat ODT text document around body (office:text content). Styles: "B"
// bold, "I" italic; lists "Dec" (1. / a. / i.), "Roman" (i)), "Upper"
// (A.), "Zero" (01.).
inline std::string Fodt(const std::string& body) {
  return R"FODT(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:math="http://www.w3.org/1998/Math/MathML"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
  <text:list-style style:name="Dec">
   <text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="1"/>
   <text:list-level-style-number text:level="2" style:num-suffix="." style:num-format="a"/>
   <text:list-level-style-number text:level="3" style:num-suffix="." style:num-format="i"/>
  </text:list-style>
  <text:list-style style:name="Roman">
   <text:list-level-style-number text:level="1" style:num-suffix=")" style:num-format="i"/>
  </text:list-style>
  <text:list-style style:name="Upper">
   <text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="A"/>
  </text:list-style>
  <text:list-style style:name="Bullet">
   <text:list-level-style-bullet text:level="1" text:bullet-char="•"/>
  </text:list-style>
 </office:automatic-styles>
 <office:body><office:text>)FODT" +
         body + "</office:text></office:body></office:document>";
}

// An inline formula in StarMath ("{1} over {2}", "sqrt{x}", "x^2", "sum from{i=1} to{n} i").
inline std::string Formula(const std::string& starmath) {
  static int n = 0;
  return "<draw:frame draw:name=\"F" + std::to_string(++n) +
         "\" text:anchor-type=\"as-char\" svg:width=\"2cm\" svg:height=\"1cm\"><draw:object><math:math>"
         "<math:semantics><math:mrow><math:mi>x</math:mi></math:mrow><math:annotation encoding=\"StarMath 5.0\">" +
         starmath + "</math:annotation></math:semantics></math:math></draw:object></draw:frame>";
}

// text:p elements, one per line.
inline std::string Paras(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "<text:p>" + l + "</text:p>";
  return out;
}

// A list of the given style whose items are text:p bodies (each may hold a nested text:list).
inline std::string List(const std::string& style, const std::vector<std::string>& items, bool continues = false) {
  std::string out =
      "<text:list text:style-name=\"" + style + "\"" + (continues ? " text:continue-numbering=\"true\"" : "") + ">";
  for (const auto& i : items) out += "<text:list-item>" + i + "</text:list-item>";
  return out + "</text:list>";
}

// Option rows (option_text, pair_text, is_correct) as "text", "text = pair",
// with " *" after a correct one.
inline std::vector<std::string> OptionLines(const pqxx::result& options) {
  std::vector<std::string> out;
  for (const auto& row : options) {
    std::string t = row["option_text"].c_str();
    if (std::string(row["pair_text"].c_str()).size()) t += " = " + std::string(row["pair_text"].c_str());
    if (row["is_correct"].as<bool>()) t += " *";
    out.push_back(t);
  }
  return out;
}

// The same, joined with ", ".
inline std::string OptionList(const pqxx::result& options) {
  std::string out;
  for (const auto& o : OptionLines(options)) out += (out.empty() ? "" : ", ") + o;
  return out;
}

// Raw WordprocessingML for a spec's "xml" blocks: a run (with run
// properties), a paragraph (with paragraph properties), the block itself.
using wordml::P;
using wordml::R;
inline json Xml(const std::string& xml) { return json{{"xml", xml}}; }

// A label table of plain texts: one row of label and value each.
inline json LabelTable(const std::vector<std::pair<std::string, std::string>>& rows) {
  json t = json::array();
  for (const auto& [label, value] : rows) t.push_back({label, value});
  return json{{"table", t}};
}

// A label table as Word writes it: one row each of a label cell and a value
// cell, the value given as runs (R(...), formatting and all).
inline json LabelTableXml(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string xml =
      "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
      "<w:gridCol w:w=\"6000\"/></w:tblGrid>";
  for (const auto& [label, runs] : rows) {
    xml += "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + P(R(label)) +
           "</w:tc><w:tc><w:tcPr><w:tcW w:w=\"6000\" w:type=\"dxa\"/></w:tcPr>" + P(runs) + "</w:tc></w:tr>";
  }
  return Xml(xml + "</w:tbl>");
}

// A footnote or endnote reference, and the notes part holding the notes
// of the given texts (ids from 1), as Word writes them.
inline std::string NoteRef(const char* kind, int id) {
  const std::string style = std::string(kind) == "footnote" ? "FootnoteReference" : "EndnoteReference";
  return "<w:r><w:rPr><w:rStyle w:val=\"" + style + "\"/></w:rPr><w:" + kind + "Reference w:id=\"" +
         std::to_string(id) + "\"/></w:r>";
}
inline std::string Notes(const char* kind, const std::vector<std::string>& texts) {
  const std::string k = kind;
  std::string xml = "<w:" + k + "s xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:" + k +
                    " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" + k + "><w:" + k +
                    " w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
                    "</w:" +
                    k + ">";
  const std::string style = k == "footnote" ? "Footnote" : "Endnote";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    xml += "<w:" + k + " w:id=\"" + std::to_string(i + 1) + "\"><w:p><w:pPr><w:pStyle w:val=\"" + style +
           "Text\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"" + style + "Reference\"/></w:rPr><w:" + k + "Ref/></w:r>" +
           R(" " + texts[i]) + "</w:p></w:" + k + ">";
  }
  return xml + "</w:" + k + "s>";
}

// A Word document uploaded into a bank by the given client.
inline testsupport::HttpResponse ImportDocx(testsupport::HttpClient client, std::uint64_t bank,
                                            const std::string& bytes) {
  return client.PostMultipart(
      "/api/admin/banks/" + std::to_string(bank) + "/import",
      {{"file", bytes, "soal.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}});
}

// The warnings an import answers, as the answer's JSON writes them, from
// (question, line, message).
inline json WarningsJson(const std::vector<std::tuple<int, int, std::string>>& warnings) {
  json out = json::array();
  for (const auto& [question, line, message] : warnings) {
    out.push_back({{"question", question}, {"line", line}, {"message", message}});
  }
  return out;
}

using Warnings = std::vector<std::tuple<int, int, std::string>>;  // question, line, message

// One document of a table of import cases: the questions it should store (each
// as its test writes them) and the warnings the import should answer.
struct ImportCase {
  const char* name;
  std::string docx;
  std::vector<std::string> questions;
  Warnings warnings;
};

// An import's answer: 200, as many questions saved as expected, these warnings.
inline void ExpectAnswered(const testsupport::HttpResponse& res, std::size_t saved, const Warnings& warnings) {
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["saved"], saved);
  EXPECT_EQ(res.Json()["data"]["warnings"], WarningsJson(warnings));
}

// The formulas of an HTML text (between "\(" and "\)"), with the HTML's
// references read as the browser reads them.
inline std::vector<std::string> FormulasOf(const std::string& html) {
  std::vector<std::string> out;
  for (std::size_t at = html.find("\\("); at != std::string::npos; at = html.find("\\(", at + 2)) {
    const std::size_t end = html.find("\\)", at);
    if (end == std::string::npos) break;
    std::string f = html.substr(at + 2, end - at - 2);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (std::size_t k = f.find(from); k != std::string::npos; k = f.find(from, k + to.size())) {
        f.replace(k, from.size(), to);
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Each formula converted by the client's MathJax (tests/support/tex_check.cjs):
// one line per formula, "ok" or the error; with mml, "ok " and the MathML.
inline std::vector<std::string> MathJaxLines(const std::vector<std::string>& formulas, bool mml = false) {
  const std::string web = std::string(ZV_SOURCE_DIR) + "/web";
  if (!std::filesystem::exists(web + "/node_modules/mathjax-full")) {
    ADD_FAILURE() << "the client's npm packages are missing: run scripts/build-web --deps-only";
    return {};
  }
  const auto dir = TempDir("tex");
  {
    std::ofstream in(dir / "formulas.txt", std::ios::binary);
    for (const auto& f : formulas) in << f << "\n";
  }
  auto r =
      testsupport::RunProgram("/bin/sh",
                              {"-c", "node " + std::string(ZV_SOURCE_DIR) + "/backend/tests/support/tex_check.cjs " +
                                         web + (mml ? " --mml" : "") + " < " + (dir / "formulas.txt").string()},
                              {}, dir.string());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), formulas.size()) << r.out;
  return lines;
}

}  // namespace wordtest
