#include "internal/service/word/word_import_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <pqxx/pqxx>
#include <pugixml.hpp>
#include <set>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/word/question_rows.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/bank/caller.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/importing/import_limits.h"
#include "internal/service/word/alt_chunks.h"
#include "internal/service/word/label_tables.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/option_marks.h"
#include "internal/service/word/pattern.h"
#include "internal/service/word/tcexam.h"
#include "internal/service/word/word_shown.h"
#include "internal/service/word/word_xml.h"
#include "internal/service/word/xml_tokens.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/image/png_crop.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/upload.h"
#include "internal/utils/zip/reader.h"

namespace word {

namespace {

namespace fs = std::filesystem;

// Kinds of picture the question editor takes.
const std::vector<std::string>& PictureExtensions() {
  static const std::vector<std::string> kExt = {".png", ".jpg", ".jpeg", ".webp", ".gif"};
  return kExt;
}

// Separates pictures written in the same nanosecond, in one import or in two at once.
std::atomic<std::uint64_t> picture_counter{0};

struct Picture {
  std::string entry;      // word/media/...
  std::string extension;  // checked, lower case
  std::string data;
};

struct Package {
  std::string document;
  std::string numbering;
  std::string styles, footnotes, endnotes;  // parts that change what the document shows
  std::optional<std::string> rels;
  EmbeddedChunks chunks;          // w:altChunk contents, by relationship id
  std::uint64_t chunk_bytes = 0;  // what the chunks hold, together
  // Relationship id -> picture (index into pictures); pictures named by several ids are read once.
  std::vector<std::pair<std::string, std::size_t>> picture_rels;
  std::vector<Picture> pictures;
};

// A file that is no Word package, or a damaged one, is the sender's to mend.
[[noreturn]] void Refuse(const zipfile::Error& e) {
  if (e.IsLimit()) throw service::BadRequest(std::string("File Word terlalu besar: ") + e.what());
  throw service::BadRequest(kOpenFailed);
}

// What reading a package and the packages embedded in it shares: the caps and
// what they count so far, and where the pictures go.
struct PackageReading {
  const DocxLimits& limits;
  Package& package;
  std::uint64_t pictures_bytes = 0;
  int chunks = 0;  // numbers the relationship ids of embedded packages
};

std::string ChunksTooLarge(const DocxLimits& limits) {
  return "Isi sisipan (altChunk) di dalam dokumen Word terlalu besar seluruhnya (maksimal " +
         zipfile::FormatBytes(limits.document_bytes) + "). Bagi dokumen menjadi beberapa file.";
}

// Counts bytes a chunk brings against the chunks' cap.
void CountChunkBytes(PackageReading& r, std::uint64_t bytes) {
  r.package.chunk_bytes += bytes;
  if (r.package.chunk_bytes > r.limits.document_bytes) throw service::BadRequest(ChunksTooLarge(r.limits));
}

// An entry of embedded content, read within what the chunks' cap leaves and counted against it.
std::string ReadCounted(zipfile::Reader& zr, const zipfile::Entry& e, std::uint64_t cap, PackageReading& r) {
  const std::uint64_t room = r.limits.document_bytes - std::min(r.limits.document_bytes, r.package.chunk_bytes);
  try {
    std::string s = zr.Read(e, std::max<std::uint64_t>(1, std::min(cap, room)));
    CountChunkBytes(r, s.size());
    return s;
  } catch (const zipfile::Error& err) {
    if (err.IsLimit()) throw service::BadRequest(ChunksTooLarge(r.limits));
    throw;
  }
}

// The pictures a package's relationships name, kept under ids (prefix + relationship id).
void ReadPictures(zipfile::Reader& zr, const pugi::xml_document& rels, const std::string& ids, PackageReading& r) {
  std::map<std::string, std::size_t> by_entry;
  for (pugi::xml_node rel : rels.child("Relationships").children("Relationship")) {
    if (std::string_view(rel.attribute("Type").as_string()).find("image") == std::string_view::npos) continue;
    std::string_view target = rel.attribute("Target").as_string();
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    const std::string entry = target.substr(0, 5) == "word/" ? std::string(target) : "word/" + std::string(target);
    if (entry.rfind("word/media/", 0) != 0) continue;
    const zipfile::Entry* media = zr.Find(entry);
    if (media == nullptr || media->is_dir) continue;
    auto known = by_entry.find(entry);
    if (known == by_entry.end()) {
      std::string data = zr.Read(*media, r.limits.picture_bytes);
      // A name without extension is taken for a PNG; the content decides in the end.
      std::string name = entry;
      if (upload::LowerExtension(name).empty()) name += ".png";
      const auto checked = upload::CheckImage(name, data, r.limits.picture_bytes, PictureExtensions());
      if (!checked.ok()) continue;  // SVG, HTML, scripts, EMF: not written, the drawing disappears
      r.pictures_bytes += data.size();
      if (r.pictures_bytes > r.limits.pictures_bytes) {
        throw service::BadRequest("Gambar di dalam dokumen Word terlalu besar seluruhnya (maksimal " +
                                  zipfile::FormatBytes(r.limits.pictures_bytes) +
                                  "). Perkecil gambar atau bagi dokumen menjadi beberapa file.");
      }
      known = by_entry.emplace(entry, r.package.pictures.size()).first;
      r.package.pictures.push_back(Picture{entry, checked.extension, std::move(data)});
    }
    r.package.picture_rels.emplace_back(ids + rel.attribute("Id").as_string(), known->second);
  }
}

// The package entry a relationship of word/document.xml names: a target
// relative to "word/", or from the package's root when it begins with "/".
// "" when it leaves the package.
std::string PartOfTarget(std::string_view target) {
  std::vector<std::string> segments;
  std::string path = target.starts_with("/") ? std::string(target) : "word/" + std::string(target);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(pos, end - pos);
    if (seg == "..") {
      if (segments.empty()) return {};
      segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    pos = end + 1;
  }
  std::string out;
  for (const auto& seg : segments) out += (out.empty() ? "" : "/") + seg;
  return out;
}

// A part's extension in lower case, without its dot.
std::string ExtensionOf(std::string_view part) {
  std::string ext = upload::LowerExtension(part);
  return ext.empty() ? ext : ext.substr(1);
}

// The content type of a part: its override in [Content_Types].xml, else
// the default for its extension; lower case, "" when none is given.
std::string ContentTypeOf(const pugi::xml_document& types, const std::string& part) {
  const std::string ext = ExtensionOf(part);
  std::string found;
  for (pugi::xml_node n : types.child("Types").children()) {
    const std::string_view kind = n.name();
    if (kind == "Override" && text::EqualsAsciiFold(n.attribute("PartName").as_string(), "/" + part)) {
      return text::AsciiLower(n.attribute("ContentType").as_string());
    }
    if (kind == "Default" && found.empty() && text::AsciiLower(n.attribute("Extension").as_string()) == ext) {
      found = text::AsciiLower(n.attribute("ContentType").as_string());
    }
  }
  return found;
}

// What a chunk that is not read is, for its warning.
std::string ChunkFormat(std::string_view type, std::string_view ext, std::string_view bytes) {
  if (type.find("rtf") != std::string_view::npos || ext == "rtf" || bytes.starts_with("{\\rtf")) return "RTF";
  if (type == "message/rfc822" || ext == "mht" || ext == "mhtml") return "MHTML";
  if (type == "text/plain" || ext == "txt") return "teks biasa";
  if (type.find("xml") != std::string_view::npos || ext == "xml") return "XML";
  if (!ext.empty() && ext.size() <= 8) return text::AsciiUpper(ext);
  return "tidak dikenal";
}

void ReadParts(zipfile::Reader& zr, Package& level, EmbeddedChunks& chunks, int depth, PackageReading& r,
               const std::string& ids);

// A .docx embedded in the document: its parts as the main document's, its
// pictures under ids of its own; nested chunks read in turn.
void ReadEmbeddedDocx(std::string_view bytes, const std::string& name, EmbeddedChunk& c, int depth, PackageReading& r) {
  zipfile::Limits zl;
  zl.max_entry_bytes = r.limits.picture_bytes;
  zl.max_total_bytes = r.limits.total_bytes;
  zl.max_entries = r.limits.entries;
  zl.skip_bad_names = true;
  const std::string broken = "isi sisipan " + name + " rusak dan tidak ikut terbaca";
  try {
    zipfile::Reader inner = zipfile::Reader::OpenMemory(bytes, zl);
    Package parts;
    c.ids = "zv" + std::to_string(++r.chunks) + "_";
    ReadParts(inner, parts, c.chunks, depth, r, c.ids);
    if (parts.document.empty() || !IsWellFormedXml(parts.document)) {
      c.why = broken;
      return;
    }
    c.kind = EmbeddedChunk::Kind::kDocx;
    c.body = std::string(DocumentBody(parts.document));
    c.styles = std::move(parts.styles);
    c.numbering = std::move(parts.numbering);
    c.footnotes = std::move(parts.footnotes);
    c.endnotes = std::move(parts.endnotes);
  } catch (const zipfile::Error& e) {
    if (e.IsLimit()) throw service::BadRequest(ChunksTooLarge(r.limits));
    c.why = broken;
  }
}

// The chunks (w:altChunk) a package's relationships name, read when they are
// a .docx or HTML, otherwise kept with the warning that names them.
void ReadChunks(zipfile::Reader& zr, const pugi::xml_document& rels, EmbeddedChunks& out, int depth,
                PackageReading& r) {
  std::optional<pugi::xml_document> types;
  for (pugi::xml_node rel : rels.child("Relationships").children("Relationship")) {
    if (!std::string_view(rel.attribute("Type").as_string()).ends_with("/aFChunk")) continue;
    EmbeddedChunk& c = out[rel.attribute("Id").as_string()];
    const std::string_view target = rel.attribute("Target").as_string();
    const std::string part = PartOfTarget(target);
    const std::string name = "\"" + std::string(target.substr(target.rfind('/') + 1)) + "\"";
    if (std::string_view(rel.attribute("TargetMode").as_string()) == "External") {
      c.why = "isi sisipan yang ditautkan dari luar dokumen (" + std::string(target) +
              ") tidak ikut terbaca; salin isinya ke dalam dokumen";
      continue;
    }
    const zipfile::Entry* entry = part.empty() ? nullptr : zr.Find(part);
    if (entry == nullptr || entry->is_dir) {
      c.why = "isi sisipan " + name + " tidak ada di dalam file dan tidak ikut terbaca";
      continue;
    }
    if (depth + 1 > r.limits.chunk_depth) {
      throw service::BadRequest("Dokumen Word memuat isi sisipan (altChunk) yang bersarang lebih dari " +
                                std::to_string(r.limits.chunk_depth) +
                                " tingkat. Buka dokumen di Microsoft Word, simpan ulang, lalu unggah lagi.");
    }
    const std::string bytes = ReadCounted(zr, *entry, r.limits.document_bytes, r);
    if (!types) {
      types.emplace();
      if (const zipfile::Entry* ct = zr.Find("[Content_Types].xml")) {
        const std::string xml = zr.Read(*ct, r.limits.part_bytes);
        types->load_buffer(xml.data(), xml.size());
      }
    }
    const std::string type = ContentTypeOf(*types, part);
    const std::string ext = ExtensionOf(part);
    if (bytes.starts_with("PK\x03\x04")) {
      ReadEmbeddedDocx(bytes, name, c, depth + 1, r);
    } else if (type.find("html") != std::string::npos || ext == "htm" || ext == "html" || ext == "xhtml") {
      c.kind = EmbeddedChunk::Kind::kHtml;
      c.body = HtmlChunkToWordXml(bytes, c.drops);
      CountChunkBytes(r, c.body.size());
    } else {
      c.why = "isi sisipan " + name + " berformat " + ChunkFormat(type, ext, bytes) +
              " tidak ikut terbaca; buka dokumen di Microsoft Word, simpan ulang, lalu impor lagi";
    }
  }
}

// The parts of one package the readers need; the first level's document
// part must be there (the import ends otherwise), an embedded package
// without one is left with an empty document.
void ReadParts(zipfile::Reader& zr, Package& level, EmbeddedChunks& chunks, int depth, PackageReading& r,
               const std::string& ids) {
  const bool embedded = depth > 0;
  // An embedded package's parts count against the chunks' cap.
  auto read = [&](const zipfile::Entry& e, std::uint64_t cap) {
    return embedded ? ReadCounted(zr, e, cap, r) : zr.Read(e, cap);
  };
  const zipfile::Entry* doc = zr.Find("word/document.xml");
  if (doc == nullptr) {
    if (embedded) return;
    throw service::BadRequest(kNoDocument);
  }
  level.document = read(*doc, r.limits.document_bytes);
  CheckDocumentShape(level.document);  // the shared import limits, before any reader
  if (const auto* num = zr.Find("word/numbering.xml")) level.numbering = read(*num, r.limits.part_bytes);
  if (const auto* st = zr.Find("word/styles.xml")) level.styles = read(*st, r.limits.part_bytes);
  if (const auto* fn = zr.Find("word/footnotes.xml")) level.footnotes = read(*fn, r.limits.part_bytes);
  if (const auto* en = zr.Find("word/endnotes.xml")) level.endnotes = read(*en, r.limits.part_bytes);
  if (const auto* rels = zr.Find("word/_rels/document.xml.rels")) level.rels = read(*rels, r.limits.part_bytes);
  if (!level.rels) return;
  pugi::xml_document xml;
  if (!xml.load_buffer(level.rels->data(), level.rels->size())) return;  // not XML: no pictures
  ReadPictures(zr, xml, ids, r);
  ReadChunks(zr, xml, chunks, depth, r);
}

// Reads every part the import needs before anything is written: a package
// past a cap, or with a part that cannot be inflated, changes nothing.
Package ReadPackage(std::string_view docx, const DocxLimits& limits) {
  zipfile::Limits zl;
  zl.max_entry_bytes = limits.picture_bytes;
  zl.max_total_bytes = limits.total_bytes;
  zl.max_entries = limits.entries;
  zl.skip_bad_names = true;  // such names are never parts of a document
  Package p;
  try {
    zipfile::Reader zr = zipfile::Reader::OpenMemory(docx, zl);
    PackageReading r{limits, p};
    ReadParts(zr, p, p.chunks, 0, r, "");
  } catch (const zipfile::Error& e) {
    Refuse(e);
  }
  return p;
}

const Pattern kPictureTag("(?i)<img\\b[^>]*>");

// The shared import limits on a question read by the line grammar, before it
// is cleaned: each text as the cleaner will get it (tables written in) and
// the number of options. Throws service::BadRequest naming the limit.
void CheckDraftTexts(const QuestionDraft& d, const std::map<std::string, std::string>& tables) {
  importing::CheckText(replaceTokens(d.content, tables));
  importing::CheckText(replaceTokens(d.explanation, tables));
  importing::CheckOptionCount(d.options.size());
  for (const auto& [key, text] : d.options) importing::CheckText(replaceTokens(text, tables));
}

// The pictures written by one import; removed again unless the import kept them.
class WrittenPictures {
 public:
  WrittenPictures() = default;
  WrittenPictures(const WrittenPictures&) = delete;
  WrittenPictures& operator=(const WrittenPictures&) = delete;
  ~WrittenPictures() {
    if (keep_) return;
    for (const auto& f : files_) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
  void Add(fs::path p) { files_.push_back(std::move(p)); }
  void Keep() { keep_ = true; }
  // Keeps the files used says are used and removes the others now.
  void KeepOnly(const std::function<bool(const fs::path&)>& used) {
    keep_ = true;
    for (const auto& f : files_) {
      std::error_code ec;
      if (!used(f)) fs::remove(f, ec);
    }
  }

 private:
  std::vector<fs::path> files_;
  bool keep_ = false;
};

// The cropped pictures the document shows (ids "<id>#crop:l,t,r,b", see
// kCropMark), each added as a picture of its own under that id; one that
// cannot be cropped after all is its picture whole.
void AddCroppedPictures(Package& p, const std::map<std::string, std::size_t>& picture_of,
                        const std::set<std::string>& used) {
  for (const std::string& id : used) {
    const std::size_t mark = id.find(kCropMark);
    if (mark == std::string::npos) continue;
    const auto base = picture_of.find(id.substr(0, mark));
    if (base == picture_of.end()) continue;
    double sides[4] = {0, 0, 0, 0};
    std::size_t at = mark + kCropMark.size();
    for (double& side : sides) {
      const std::size_t comma = id.find(',', at);
      side =
          ParseIntOr(std::string_view(id).substr(at, comma == std::string::npos ? std::string::npos : comma - at), 0) /
          100000.0;
      at = comma == std::string::npos ? id.size() : comma + 1;
    }
    const Picture& whole = p.pictures[base->second];
    auto cropped = image::CropPng(whole.data, sides[0], sides[1], sides[2], sides[3]);
    if (!cropped) {
      p.picture_rels.emplace_back(id, base->second);
      continue;
    }
    p.picture_rels.emplace_back(id, p.pictures.size());
    p.pictures.push_back(Picture{whole.entry, ".png", std::move(*cropped)});
  }
}

// The pictures that relationship ids of used name, each written once.
ImageMap WritePictures(const Package& p, std::uint64_t bank_id, const model::Clock& clock, WrittenPictures& written,
                       const std::set<std::string>& used) {
  ImageMap images;
  std::vector<bool> wanted(p.pictures.size(), false);
  for (const auto& [id, index] : p.picture_rels) {
    if (used.count(id) > 0) wanted[index] = true;
  }
  if (std::find(wanted.begin(), wanted.end(), true) == wanted.end()) return images;
  const std::string folder = bank::MediaFolder(bank_id);
  std::vector<std::string> addresses(p.pictures.size());
  for (std::size_t i = 0; i < p.pictures.size(); ++i) {
    if (!wanted[i]) continue;
    const Picture& pic = p.pictures[i];
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    const std::string name =
        "import_img_" + std::to_string(ns) + "_" + std::to_string(++picture_counter) + pic.extension;
    try {
      upload::WriteFile(folder, name, pic.data);
    } catch (const std::exception&) {
      throw std::runtime_error("gagal menyimpan gambar dari dokumen Word ke folder media bank soal");
    }
    written.Add(fs::path(folder) / name);
    addresses[i] = "/uploads/banks/" + std::to_string(bank_id) + "/media/" + name;
  }
  for (const auto& [id, index] : p.picture_rels) {
    if (wanted[index]) images[id] = addresses[index];
  }
  return images;
}

// What a reader of another layout saved, its warnings each named by the
// question's number in the document (a table's number for label tables).
template <class Result>
ReaderOutcome OutcomeOfReader(const Result& r, const std::string& name) {
  ReaderOutcome out{r.saved, r.error, {}};
  for (const auto& [number, text] : r.warnings) {
    out.warnings.push_back({number, 0, name + std::to_string(number) + ": " + text});
  }
  return out;
}

}  // namespace

WordImportService::WordImportService(std::shared_ptr<database::DB> db, model::Clock clock, DocxLimits limits)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()), limits_(limits) {
  // The two other layouts, asked in this order before the line grammar reads the document.
  AddReader({"label tables", IsCbtTableDocument,
             [](ImportContext& c) {
               const auto r = ImportCbtTables(c.db, c.bank_id, c.document, c.images, &c.numbering, c.clock);
               return OutcomeOfReader(r, "Tabel #");
             },
             std::nullopt});
  AddReader({"TCExam markers", IsTcExamDocument,
             [](ImportContext& c) {
               return OutcomeOfReader(ImportTcExam(c.db, c.bank_id, c.document, c.images, &c.numbering, c.clock),
                                      "Soal ");
             },
             "gagal import format TCExam/TMF: "});
}

void WordImportService::AddReader(LayoutReader reader) { readers_.push_back(std::move(reader)); }

void WordImportService::CheckBank(const bank::Caller& caller, std::uint64_t bank_id) {
  const bank::BankReach reach =
      db_->Tx([&](pqxx::work& tx) { return bank::CheckBankAccess(tx, caller.id, caller.role, bank_id); });
  if (reach == bank::BankReach::Missing) throw service::NotFound("bank soal tidak ditemukan");
  if (reach == bank::BankReach::Refused) throw service::Forbidden(bank::kNoBankAccess);
}

ImportReport WordImportService::ImportQuestions(std::uint64_t bank_id, std::string_view docx) {
  // The pictures are held until they are written: they count beside the document.
  importing::ImportBudget::Ticket ticket =
      importing::ImportBudget::Server().Take(importing::ImportCost(docx.size()) + limits_.pictures_bytes);
  Package p = ReadPackage(docx, limits_);
  // Embedded content is read in place: it counts as document.
  ticket.Grow(importing::ImportCost(p.document.size() + 2 * p.chunk_bytes) + limits_.pictures_bytes);
  // Every reader works on the XML as text and would read a document cut in
  // the middle as far as it goes: such a package is refused whole.
  if (!IsWellFormedXml(p.document)) throw service::BadRequest(kBrokenDocument);
  WordNumberingEngine numbering = NewWordNumberingEngine(p.numbering, p.styles);
  p.numbering.clear();
  // The document as the editors show it: tracked changes accepted, field
  // results, symbols, text boxes, notes and embedded content in place,
  // hidden text left out. It needs to know which pictures are there, not where they go.
  ImageMap known;
  std::map<std::string, std::size_t> picture_of;
  for (const auto& [id, index] : p.picture_rels) {
    known[id];
    picture_of[id] = index;
  }
  ShownParts parts{p.footnotes, p.endnotes, p.styles, &p.chunks, limits_.document_bytes};
  parts.croppable = [&](const std::string& id) {
    const auto it = picture_of.find(id);
    return it != picture_of.end() && p.pictures[it->second].extension == ".png" &&
           image::PngCroppable(p.pictures[it->second].data);
  };
  ShownDocument shown = readAsShown(p.document, known, parts);
  // Only the pictures the document shows are stored: one left in the package
  // (deleted, hidden, or never placed) stays out of the bank's media, and a
  // picture shown cropped alone is stored cropped only.
  const std::set<std::string> used = pictureIdsUsed(shown.xml);
  AddCroppedPictures(p, picture_of, used);
  WrittenPictures written;
  const ImageMap images = WritePictures(p, bank_id, clock_, written, used);
  p.pictures.clear();
  p.document.clear();
  p.footnotes.clear();
  p.endnotes.clear();
  p.styles.clear();
  p.chunks.clear();
  p.document = std::move(shown.xml);
  // Embedded content joins the document's tables and paragraphs: the shared limits hold for the whole.
  if (p.chunk_bytes > 0) CheckDocumentShape(p.document);

  for (const LayoutReader& reader : readers_) {
    if (!reader.claims(p.document)) continue;
    // Each reader numbers lists from the start: a reader that gave up leaves no counters behind.
    WordNumberingEngine engine = numbering;
    ImportContext ctx{*db_, bank_id, p.document, images, engine, clock_};
    const ReaderOutcome out = reader.import(ctx);
    if (out.error && reader.error_prefix) throw std::runtime_error(*reader.error_prefix + *out.error);
    if (!out.error && out.saved > 0) {
      written.Keep();
      // These layouts count no lines: what was left out of the document is told for the whole.
      ImportReport report{out.saved, 0, out.warnings};
      for (const std::size_t i : shown.anywhere)
        report.warnings.push_back({0, 0, WarningSentence({0, 0, shown.warnings[i]})});
      return report;
    }
  }

  shown.xml = std::move(p.document);
  const DocumentLines lines = shownToLines(std::move(shown), images, numbering);
  std::string stored;
  ImportReport report = ImportLines(*db_, bank_id, lines, clock_, &stored);
  // ImportLines returns only when it saved questions. A picture no saved
  // text shows (a school's logo above the first question) is removed.
  written.KeepOnly(
      [&](const fs::path& file) { return stored.find("/media/" + file.filename().string()) != std::string::npos; });
  return report;
}

ImportReport ImportLines(database::DB& db, std::uint64_t bank_id, const DocumentLines& doc, const model::Clock& clock,
                         std::string* stored) {
  // Passages are kept aside while the lines are read (a question points at
  // the passage's place in this list, from 1) and written only when the
  // document holds questions: a refused document writes nothing.
  std::vector<std::string> passages;
  const SavePassage keep_passage = [&](const std::string& html, std::string&) -> std::optional<std::uint64_t> {
    passages.push_back(html);
    return passages.size();
  };
  // A picture in a key, type, weight or difficulty line (a teacher drags a
  // floating picture beside the question, and Word anchors it in the
  // paragraph nearest to it) is read apart from the line's value and goes
  // into its question's text.
  std::vector<std::string> lines = doc.lines;
  std::map<std::size_t, std::string> label_pictures;  // line (0-based) -> its picture tags
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("<img") == std::string::npos) continue;
    std::string pictures;
    const std::string rest = kPictureTag.Replace(lines[i], [&](const Match& m) {
      pictures += m[0];
      return std::string();
    });
    if (!IsValueLabelLine(rest)) continue;
    lines[i] = rest;
    label_pictures[i] = std::move(pictures);
  }
  ReadResult read = ReadQuestionLines(lines, doc.tables, keep_passage, doc.lists, doc.soft);
  placeAsides(read, doc, [&](std::uint64_t passage, const std::string& note) {
    if (passage >= 1 && passage <= passages.size()) passages[passage - 1] += "<p>" + note + "</p>";
  });
  for (const auto& [line, pictures] : label_pictures) {
    if (line >= read.places.size() || read.places[line].draft == 0) continue;  // no question's line: not stored
    for (QuestionDraft& d : read.drafts) {
      if (d.serial == read.places[line].draft) d.content += (d.content.empty() ? "" : "<br>") + pictures;
    }
  }
  // The right option marked in a teacher's copy: the mark never reaches students.
  TakeKeyMarks(read.drafts, read.warnings);
  if (read.drafts.empty()) {
    std::string why = kNoQuestion;
    for (const auto& e : read.errors) why += " (" + e + ")";
    for (const auto& w : read.warnings) {
      if (w.question == 0) why += " (" + WarningSentence(w) + ")";  // content left out of the document
    }
    throw service::BadRequest(why);
  }
  // Past the import limits nothing is cleaned and nothing written: the
  // teacher hears which question (or passage) and which limit.
  const auto within_limits = [](const std::string& what, const std::function<void()>& check) {
    try {
      check();
    } catch (const service::BadRequest& e) {
      throw service::BadRequest(what + ": " + e.what());
    }
  };
  for (std::size_t i = 0; i < passages.size(); ++i) {
    within_limits("Wacana #" + std::to_string(i + 1), [&] { importing::CheckText(passages[i]); });
  }
  for (std::size_t i = 0; i < read.drafts.size(); ++i) {
    within_limits("Soal #" + std::to_string(i + 1), [&] { CheckDraftTexts(read.drafts[i], doc.tables); });
  }

  // What could not be saved: told with the warnings when questions were
  // saved, the refusal when none was.
  std::vector<ImportWarning> failures;
  for (const auto& e : read.errors) failures.push_back({0, 0, e});
  std::vector<std::optional<std::uint64_t>> passage_ids;
  for (std::size_t i = 0; i < passages.size(); ++i) {
    try {
      model::QuestionPassage passage;
      passage.bank_id = bank_id;
      passage.content = importing::CleanText(passages[i]);
      db.Tx([&](pqxx::work& tx) { repository::bank::InsertPassage(tx, passage, clock); });
      passage_ids.push_back(passage.id);
      if (stored != nullptr) *stored += passage.content;
    } catch (const std::exception& e) {
      // Its questions are saved without it.
      failures.push_back({0, 0, "Wacana ke-" + std::to_string(i + 1) + " tidak tersimpan: " + response::ErrorText(e)});
      passage_ids.push_back(std::nullopt);
    }
  }

  ImportReport report;
  std::vector<LineWarning> warnings = read.warnings;
  int saved = 0;
  for (std::size_t i = 0; i < read.drafts.size(); ++i) {
    const QuestionDraft& d = read.drafts[i];
    try {
      const QuestionRows rows = DraftRows(d, doc.tables);
      repository::word::NewQuestion q;
      q.bank_id = bank_id;
      q.passage_id = d.passage_id && *d.passage_id >= 1 && *d.passage_id <= passage_ids.size()
                         ? passage_ids[*d.passage_id - 1]
                         : std::nullopt;
      q.type = rows.type;
      q.content = rows.content;
      q.weight = rows.weight;
      q.explanation = rows.explanation;
      q.answer_key = rows.answer_key;
      q.difficulty = rows.difficulty;
      std::vector<repository::word::NewOption> options;
      for (const SavedOption& o : rows.options) options.push_back({o.option_text, o.pair_text, o.is_correct, o.score});
      // A question and its options in one statement: never a question without its options.
      db.Run([&](pqxx::nontransaction& n) { repository::word::InsertQuestionWithOptions(n, q, options, clock()); });
      ++saved;
      if (stored != nullptr) {
        *stored += q.content + q.explanation;
        for (const auto& o : options) *stored += o.text + o.pair;
      }
      for (auto& w : DraftWarnings(d)) warnings.push_back(std::move(w));
    } catch (const std::exception& e) {
      ++report.failed;
      failures.push_back(
          {d.number, d.line, WarningSentence({d.number, d.line, "tidak tersimpan: " + response::ErrorText(e)})});
    }
  }
  if (saved > 0) {
    try {
      db.Run([&](pqxx::nontransaction& n) { repository::bank::AddTotalQuestions(n, bank_id, saved); });
    } catch (const std::exception&) {
      // The counter is a convenience; the questions stand.
    }
  }
  if (saved == 0) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f.message;
    throw service::BadRequest("Tidak ada soal yang tersimpan: " + joined);
  }
  report.saved = saved;
  for (const auto& w : warnings) report.warnings.push_back({w.question, w.line, WarningSentence(w)});
  // The questions and passages that were not saved come first: the teacher must look at those.
  report.warnings.insert(report.warnings.begin(), failures.begin(), failures.end());
  std::stable_sort(report.warnings.begin() + static_cast<long>(failures.size()), report.warnings.end(),
                   [](const ImportWarning& a, const ImportWarning& b) { return a.line < b.line; });
  return report;
}

}  // namespace word
