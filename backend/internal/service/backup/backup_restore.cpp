// The restore: media staged, the document read streaming into one
// transaction, then the media moved in and the live copies dropped.

#include <fstream>
#include <limits>
#include <pqxx/pqxx>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/database/database.h"
#include "internal/database/seed.h"
#include "internal/model/schema.h"
#include "internal/repository/backup/backup_repository.h"
#include "internal/repository/exam/answers_repository.h"
#include "internal/service/backup/backup_files.h"
#include "internal/service/backup/backup_format.h"
#include "internal/service/backup/backup_service.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/upload/upload.h"
#include "internal/utils/zip/reader.h"

namespace backup {

namespace {

namespace repo = repository::backup;
using repo::Kind;
using repo::TableSpec;
using json = nlohmann::json;

constexpr const char* kNotZip = "gagal membuka file arsip. Pastikan file berformat .zorva atau .zip";
// What to choose instead of a file that is no backup.
constexpr const char* kChooseBackup =
    "Untuk memulihkan, pilih file cadangan (.zorva) yang diunduh dari menu Pengaturan, tab Cadangan.";

// A ZIP without the backup's document: a photo archive, or some other file.
std::string NotABackup(const zipfile::Reader& reader) {
  std::size_t files = 0, pictures = 0;
  for (const auto& e : reader.Entries()) {
    if (e.is_dir) continue;
    ++files;
    const std::string ext = upload::LowerExtension(e.name);
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp") ++pictures;
  }
  if (pictures > 0 && pictures == files) {
    return "File ini bukan file cadangan, melainkan arsip berisi " + std::to_string(pictures) +
           " gambar (misalnya arsip foto siswa, yang diunggah di menu Data Siswa lewat tombol Foto (ZIP)). " +
           kChooseBackup;
  }
  return std::string("File ini bukan file cadangan: di dalamnya tidak ada data cadangan (data.json). ") + kChooseBackup;
}
// A hash no password matches: the account waits for an administrator to set one.
constexpr const char* kUnusableHash = "!tanpa-password-setelah-pemulihan";

// Sample passwords of examples and guides: never handed to restored accounts.
bool IsSamplePassword(const std::string& p) {
  static const std::set<std::string> samples = {"admin",    "admin123", "password", "password123",
                                                "changeme", "123456",   "12345678", "rahasia"};
  return samples.count(text::AsciiLower(p)) > 0;
}

// The value a column's default expression stands for, when it is a literal.
std::optional<std::string> DefaultText(const model::ColumnDef& c) {
  if (!c.default_sql) return std::nullopt;
  std::string d = *c.default_sql;
  if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < d.size(); ++i) {
      out.push_back(d[i]);
      if (d[i] == '\'' && i + 2 < d.size() && d[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (d == "true" || d == "false") return d;
  if (!d.empty() && (std::isdigit(static_cast<unsigned char>(d[0])) || d[0] == '-')) return d;
  return std::nullopt;  // an expression (CURRENT_TIMESTAMP, nextval): the times are handled apart
}

bool IsEnumColumn(const model::ColumnDef& c) {
  for (const auto& e : model::EnumTypes())
    if (e.name == c.type) return true;
  return false;
}

// A role name as it is typed in SQL: plain when it is a plain lower-case name.
std::string RoleInSQL(const std::string& role) {
  const bool plain =
      !role.empty() && (std::islower(static_cast<unsigned char>(role[0])) || role[0] == '_') &&
      std::all_of(role.begin(), role.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
      });
  return plain ? role : model::QuoteIdent(role);
}

// The member of a key, matched without regard to letter case.
const TableSpec* MemberOf(const std::string& key) {
  if (const auto* t = repo::TableOf(key)) return t;
  return repo::TableOf(text::AsciiLower(key));
}

// A record's value for a key: the exact key, else one that differs in letter case.
const json* RecordValue(const json& record, const char* key) {
  auto it = record.find(key);
  if (it != record.end()) return &*it;
  for (auto i = record.begin(); i != record.end(); ++i) {
    if (text::EqualsAsciiFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

// What is wrong with a document that cannot be read, for BadDocument.
constexpr const char* kNotObject = "data.json bukan objek JSON";
std::string NotList(const std::string& member) { return "tabel " + member + " di data.json bukan daftar data"; }
std::string NotRecord(const std::string& member) {
  return "satu data tabel " + member + " di data.json bukan objek JSON";
}
// The parser's complaint at byte `at`: a number past what a double holds, a
// text that ends before the document does (a cut file), or other broken JSON.
std::string SyntaxDetail(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
  const std::string where = " (pada byte ke-" + std::to_string(at) + ")";
  if (e.id == 406) {
    std::string shown = token.size() > 40 ? token.substr(0, 40) + "..." : token;
    return "data.json memuat angka " + shown + " yang terlalu besar untuk dibaca" + where;
  }
  if (std::string_view(e.what()).find("unexpected end of input") != std::string_view::npos) {
    return "isi data.json terpotong: dokumen berakhir sebelum selesai" + where;
  }
  return "data.json bukan JSON yang utuh" + where;
}

// Reads the document's members and hands each record, whole, to a callback;
// members that are not backup tables are skipped whatever they hold. Depth 1
// is the document, 2 a member's list, 3 a record, deeper the values inside one.
class DocumentReader : public json::json_sax_t {
 public:
  // record: one whole record; bytes: the text of its keys and values.
  using RecordFn = std::function<void(const TableSpec&, json&, std::uint64_t bytes)>;
  using MemberEndFn = std::function<void(const TableSpec&)>;
  DocumentReader(RecordFn on_record, MemberEndFn on_end)
      : on_record_(std::move(on_record)), on_end_(std::move(on_end)) {}

  bool null() override { return Scalar(json()); }
  bool boolean(bool v) override { return Scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return Scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(json(v)); }
  bool string(string_t& v) override {
    CountRecordBytes(v.size());
    return Scalar(json(std::move(v)));
  }
  bool binary(binary_t&) override { throw BadDocument("data.json memuat data biner"); }

  bool start_object(std::size_t) override { return Start(json::object()); }
  bool start_array(std::size_t) override { return Start(json::array()); }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      member_key_ = k;
      if (MemberOf(k) != nullptr) {
        ++backup_members_;
      } else if (other_members_.size() < 8) {
        other_members_.insert(text::AsciiLower(k));
      }
    } else if (!skipping_) {
      CountRecordBytes(k.size());
      keys_.back() = k;
    }
    return true;
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
    throw BadDocument(SyntaxDetail(at, token, e));
  }

 private:
  bool Start(json container) {
    ++depth_;
    if (depth_ == 1) {
      if (!container.is_object()) throw BadDocument(kNotObject);  // the document is an object
      return true;
    }
    if (skipping_) return true;
    if (depth_ == 2) {
      member_ = MemberOf(member_key_);
      if (member_ == nullptr) {
        skipping_ = true;  // not a table of the backup
      } else if (!container.is_array()) {
        throw BadDocument(NotList(member_key_));  // a table's member is a list
      }
      return true;
    }
    if (depth_ == 3) {
      if (!container.is_object()) throw BadDocument(NotRecord(member_key_));  // a record is an object
      record_values_ = 0;
      record_bytes_ = 0;
    }
    CountRecordValue();
    stack_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }

  bool End() {
    --depth_;
    if (depth_ == 0) {
      // A document of members none of which is a backup table is another
      // file's (a bank archive's data.json); an empty one is an empty backup.
      if (backup_members_ == 0 && !other_members_.empty()) throw service::BadRequest(NotABackupDocument());
      return true;
    }
    if (depth_ == 1) {
      if (!skipping_ && member_ != nullptr) on_end_(*member_);
      skipping_ = false;
      member_ = nullptr;
      return true;
    }
    if (skipping_) return true;
    json done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    if (depth_ == 2) {
      on_record_(*member_, done, record_bytes_);
    } else {
      Put(std::move(done));
    }
    return true;
  }

  bool Scalar(json v) {
    if (depth_ == 0) throw BadDocument(kNotObject);
    if (depth_ == 1) {
      // A member that is no list: null stands for an empty one; anything else
      // is a value of the wrong kind for a table of the backup.
      if (!v.is_null() && MemberOf(member_key_) != nullptr) throw BadDocument(NotList(member_key_));
      return true;
    }
    if (skipping_) return true;
    if (depth_ == 2) throw BadDocument(NotRecord(member_key_));  // a record that is not an object
    CountRecordValue();
    Put(std::move(v));
    return true;
  }

  // A record is held whole until it is written: its values are bounded.
  void CountRecordValue() {
    if (++record_values_ > kMaxRecordValues) {
      throw service::BadRequest("Satu data di dalam dokumen backup memuat terlalu banyak nilai (maksimal " +
                                std::to_string(kMaxRecordValues) + ")");
    }
  }

  void CountRecordBytes(std::size_t n) {
    if (depth_ < 3 || skipping_) return;
    record_bytes_ += n;
    if (record_bytes_ > kMaxRecordBytes) {
      throw service::BadRequest("Satu data di dalam dokumen backup terlalu besar (maksimal " +
                                std::to_string(kMaxRecordBytes >> 20) + " MB)");
    }
  }

  void Put(json v) {
    json& top = stack_.back();
    if (top.is_object()) {
      top[keys_.back()] = std::move(v);
    } else {
      top.push_back(std::move(v));
    }
  }

  std::string NotABackupDocument() const {
    if (other_members_.count("bank") && other_members_.count("questions")) {
      return std::string(
                 "File ini bukan file cadangan, melainkan arsip bank soal (diimpor di menu Bank Soal, tombol "
                 "Impor). ") +
             kChooseBackup;
    }
    return std::string("File ini bukan file cadangan: isi data.json-nya tidak memuat satu pun tabel cadangan. ") +
           kChooseBackup;
  }

  RecordFn on_record_;
  MemberEndFn on_end_;
  std::size_t backup_members_ = 0;
  std::set<std::string> other_members_;
  int depth_ = 0;
  std::string member_key_;
  const TableSpec* member_ = nullptr;
  bool skipping_ = false;
  static constexpr std::uint64_t kMaxRecordValues = 10000;
  std::uint64_t record_values_ = 0;
  static constexpr std::uint64_t kMaxRecordBytes = 32ULL << 20;
  std::uint64_t record_bytes_ = 0;
  std::vector<json> stack_;        // the record being read and the values open inside it
  std::vector<std::string> keys_;  // per open object: the key of its next value
};

// Counts what the records of exam sessions and settings overwrite, looked up
// before they are written (Count, then Flush before the records' write).
class ReplacedCounter {
 public:
  explicit ReplacedCounter(Replaced& out) : out_(out) {}

  void Session(const std::optional<std::string>& id, const std::optional<std::string>& updated_at,
               const std::optional<std::string>& status, const std::optional<std::string>& answers) {
    if (!id || !updated_at) return;
    std::uint64_t n = 0;
    try {
      n = std::stoull(*id);
    } catch (const std::exception&) {
      return;
    }
    sessions_.push_back({n, *updated_at, status.value_or(""), answers.value_or("")});
  }
  void Setting(const std::optional<std::string>& key, const std::optional<std::string>& value) {
    if (key) settings_.emplace_back(*key, value.value_or(""));
  }
  std::size_t waiting() const { return sessions_.size() + settings_.size(); }

  void Flush(pqxx::transaction_base& tx) {
    if (!sessions_.empty()) {
      std::vector<std::uint64_t> ids;
      std::vector<std::string> times;
      std::unordered_map<std::uint64_t, const Record*> by_id;
      for (const auto& r : sessions_) {
        ids.push_back(r.id);
        times.push_back(r.updated_at);
        by_id[r.id] = &r;
      }
      for (const auto& stored : repo::SessionsNewerThan(tx, ids, times)) {
        // A row a restore wrote itself is newer with the same content: only
        // a row whose status or answers the file changes counts.
        const Record& file = *by_id.at(stored.id);
        const std::int64_t lost = AnswersLost(stored.answers, file.answers);
        if (lost == 0 && stored.status == file.status) continue;
        ++out_.exam_sessions;
        if (stored.status == "finished" && file.status != "finished") ++out_.finished_sessions;
        out_.answers += lost;
      }
      sessions_.clear();
    }
    if (!settings_.empty()) {
      std::vector<std::string> keys;
      std::unordered_map<std::string, std::string> values;
      for (const auto& [k, v] : settings_) {
        keys.push_back(k);
        values[k] = v;
      }
      for (const auto& [key, stored] : repo::SettingValues(tx, keys)) {
        if (values.at(key) != stored) ++out_.settings;
      }
      settings_.clear();
    }
  }

 private:
  struct Record {
    std::uint64_t id;
    std::string updated_at;
    std::string status;
    std::string answers;
  };

  // The stored answers the file's copy takes back: a question the student
  // answered (a chosen option, or a text that holds an answer) whose answer
  // the file lacks or gives otherwise. What only keeps books (revisions,
  // scores, the doubt mark, grading notes) and blank entries count for
  // nothing: restoring them loses no answer.
  static std::int64_t AnswersLost(const std::string& stored_text, const std::string& file_text) {
    const exam::AnswerMap stored = exam::ParseAnswers(stored_text);
    const exam::AnswerMap file = exam::ParseAnswers(file_text);
    std::int64_t n = 0;
    for (const auto& [question, answer] : stored) {
      if (!Answered(answer)) continue;
      auto f = file.find(question);
      if (f == file.end() || f->second.selected_option_id != answer.selected_option_id ||
          AnswerText(f->second) != AnswerText(answer)) {
        ++n;
      }
    }
    return n;
  }
  static std::string AnswerText(const exam::AnswerState& a) {
    return a.essay_answer && exam::HoldsAnswerText(*a.essay_answer) ? *a.essay_answer : std::string();
  }
  static bool Answered(const exam::AnswerState& a) {
    return a.selected_option_id.has_value() || !AnswerText(a).empty();
  }

  Replaced& out_;
  std::vector<Record> sessions_;
  std::vector<std::pair<std::string, std::string>> settings_;
};

// A record's write failed; its text already names the member.
struct WriteFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The restore transaction's work on the records, member by member. Records of
// one table are written together, several hundred in one statement; anything
// that reads what earlier records wrote writes the waiting ones first.
class RecordWriter {
 public:
  // preview: nothing is written; the records are counted and compared.
  RecordWriter(pqxx::transaction_base& tx, const BackupOptions& options, std::string restored_at, ImportResult& result,
               bool preview, FileReferences& files)
      : tx_(tx),
        options_(options),
        restored_at_(std::move(restored_at)),
        result_(result),
        preview_(preview),
        replaced_(result.replaced),
        files_(files) {
    for (auto id : repo::AllIds(tx, "programs")) programs_.insert(id);
    for (auto id : repo::AllIds(tx, "exam_events")) events_.insert(id);
  }

  void Record(const TableSpec& table, json& record, std::uint64_t bytes) {
    const std::string member = table.member;
    if (member == "md_rooms" && !events_done_) {
      // Rooms follow the exam events they name; until then they wait here.
      deferred_bytes_ += bytes;
      if (deferred_rooms_.size() >= kMaxDeferredRooms || deferred_bytes_ > kMaxDeferredBytes) {
        throw service::BadRequest("Dokumen backup memuat terlalu banyak ruang sebelum data sesi event (maksimal " +
                                  std::to_string(kMaxDeferredRooms) + " ruang, " +
                                  std::to_string(kMaxDeferredBytes >> 20) + " MB)");
      }
      deferred_rooms_.push_back(std::move(record));
      return;
    }
    if (member == repo::kPendingScoringsMember) {
      const json* id = RecordValue(record, "session_id");
      auto text = id ? CheckedText(table, record, *table.FieldOf("session_id"), *id) : std::nullopt;
      if (!text) return;
      const std::uint64_t session = std::stoull(*text);
      Flush();  // the sessions it names
      if (preview_) return;
      try {
        if (repo::RestorePendingScoring(tx_, session)) pending_.push_back(session);
      } catch (const std::exception& e) {
        Fail(table, e);
      }
      return;
    }
    Write(table, record);
  }

  void MemberEnd(const TableSpec& table) {
    const std::string member = table.member;
    if (member == "cbt_event_sessions") FlushRooms();
    Flush();
  }

  // After the document: rooms still waiting (no event sessions in it), and
  // the records not yet written.
  void Finish() {
    FlushRooms();
    Flush();
  }

  const std::vector<std::uint64_t>& pending() const { return pending_; }

 private:
  void FlushRooms() {
    if (events_done_) return;
    events_done_ = true;
    const TableSpec* rooms = repo::TableOf("md_rooms");
    for (auto& r : deferred_rooms_) Write(*rooms, r);
    deferred_rooms_.clear();
  }

  // Texts of questions, options and passages are held to the bounds an
  // import holds them to: each text (length, table rows, nesting) and all of
  // them together. Past one the restore stops with the record named.
  void CheckBankTexts(const TableSpec& table, const std::vector<std::optional<std::string>>& values) {
    const std::string name = table.table;
    if (name != "questions" && name != "question_options" && name != "question_passages") return;
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      const std::string key = table.fields[i].key;
      if (!values[i] || (key != "content" && key != "explanation" && key != "option_text" && key != "pair_text")) {
        continue;
      }
      bank_text_bytes_ += values[i]->size();
      const std::string id = values[0] && table.FieldOf("id") ? " id " + *values[0] : "";
      const std::string what = std::string(repo::RuleOf(table).failure) + id;
      if (bank_text_bytes_ > importing::kMaxBankTextBytes) {
        throw service::BadRequest(what + ": " + importing::BankTextsTooLarge());
      }
      importing::Named(what, [&] { importing::CheckText(*values[i]); });
    }
  }

  [[noreturn]] void Fail(const TableSpec& table, const std::exception& e) {
    if (dynamic_cast<const WriteFailed*>(&e) != nullptr) throw WriteFailed(e.what());  // named already
    throw WriteFailed(std::string(repo::RuleOf(table).failure) + ": " + response::ErrorText(e));
  }

  // What a record's values need of the table's columns, looked up once per table.
  struct ColumnInfo {
    const model::ColumnDef* def = nullptr;
    std::optional<std::string> default_text;
    bool is_enum = false;
  };
  const std::vector<ColumnInfo>& Columns(const TableSpec& table) {
    auto it = columns_.find(&table);
    if (it != columns_.end()) return it->second;
    std::vector<ColumnInfo> info(table.fields.size());
    const model::TableDef* def = model::FindTable(table.table);
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      info[i].def = def ? def->Column(table.fields[i].key) : nullptr;
      if (info[i].def) {
        info[i].default_text = DefaultText(*info[i].def);
        info[i].is_enum = IsEnumColumn(*info[i].def);
      }
    }
    return columns_.emplace(&table, std::move(info)).first->second;
  }

  // Records waiting to be written together: one table, one way of taking ids.
  struct Batch {
    const TableSpec* table = nullptr;
    bool with_id = false;
    std::vector<int> conflict_key;
    std::vector<std::vector<std::optional<std::string>>> records;
    std::unordered_set<std::string> keys;  // the conflict keys of the records
    std::size_t bytes = 0;
  };
  static constexpr std::size_t kBatchRecords = 500;
  static constexpr std::size_t kBatchBytes = 8u << 20;

  // A record's conflict key as one text (values end at a NUL, as stored).
  static std::string ConflictText(const std::vector<int>& key, const std::vector<std::optional<std::string>>& values) {
    std::string out;
    for (int i : key) {
      if (values[i]) {
        out.push_back('v');
        out.append(values[i]->c_str());
      } else {
        out.push_back('n');
      }
      out.push_back('\0');
    }
    return out;
  }

  void Enqueue(const TableSpec& table, std::vector<std::optional<std::string>> values, bool with_id) {
    if (preview_) {
      if (replaced_.waiting() >= kBatchRecords) replaced_.Flush(tx_);
      return;
    }
    if (!repo::WritesTogether(table)) {
      Flush();
      try {
        repo::WriteRecord(tx_, table, values, with_id, restored_at_);
      } catch (const std::exception& e) {
        Fail(table, e);
      }
      return;
    }
    if (batch_.table != &table || batch_.with_id != with_id) {
      Flush();
      batch_.table = &table;
      batch_.with_id = with_id;
      batch_.conflict_key = repo::ConflictKey(table, with_id);
    }
    if (!batch_.conflict_key.empty()) {
      std::string key = ConflictText(batch_.conflict_key, values);
      if (batch_.keys.count(key)) Flush();  // the same row again: after the waiting ones
      batch_.keys.insert(std::move(key));
    }
    for (const auto& v : values) batch_.bytes += v ? v->size() : 0;
    batch_.records.push_back(std::move(values));
    if (batch_.records.size() >= kBatchRecords || batch_.bytes >= kBatchBytes) Flush();
  }

  void Flush() {
    // What the waiting records overwrite, before they do.
    replaced_.Flush(tx_);
    if (batch_.records.empty()) return;
    try {
      repo::WriteRecords(tx_, *batch_.table, batch_.records, batch_.with_id, restored_at_);
    } catch (const std::exception& e) {
      Fail(*batch_.table, e);
    }
    batch_.records.clear();
    batch_.keys.clear();
    batch_.bytes = 0;
  }

  // Before reading stored rows of this table: the waiting records of it first.
  void FlushIf(const TableSpec& table) {
    if (batch_.table == &table) Flush();
  }

  void Write(const TableSpec& table, const json& record) {
    const auto& rule = repo::RuleOf(table);
    const std::string member = table.member;
    const auto& columns = Columns(table);
    std::vector<std::optional<std::string>> values(table.fields.size());
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      const auto& f = table.fields[i];
      const json* v = RecordValue(record, f.key);
      std::optional<std::string> text = v ? CheckedText(table, record, f, *v) : std::nullopt;
      const std::string key = f.key;
      const model::ColumnDef* c = columns[i].def;
      if (key == "created_at" || key == "updated_at" || key == "timestamp") {
        if (!text || IsZeroTime(*text)) text = restored_at_;
      } else if (!text || (text->empty() && (f.kind == Kind::kText || f.kind == Kind::kJson))) {
        // A missing key takes the column default (else the empty value); an
        // empty text takes a non-empty default.
        const std::optional<std::string>& def = columns[i].default_text;
        if (def && !(text && def->empty())) {
          text = def;
        } else if (!text && key != "id") {
          // The record's zero value: texts are empty texts; other values are
          // zero where the column takes no null, else null.
          if (f.kind == Kind::kText) {
            text = "";
          } else if (c && c->not_null) {
            text = f.kind == Kind::kBool ? "false" : f.kind == Kind::kJson ? "" : "0";
          }
        }
      }
      // An empty text is no value of an enum or JSON column that takes null.
      if (text && text->empty() && c && !c->not_null && (f.kind == Kind::kJson || columns[i].is_enum)) text.reset();
      values[i] = std::move(text);
    }
    CheckBankTexts(table, values);
    const int id_at = table.FieldOf("id") ? 0 : -1;
    bool with_id = id_at == 0 && values[0] && *values[0] != "0" && !rule.drop_id;

    try {
      if (member == "md_subjects" || member == "md_groups" || member == "md_students") CheckProgram(table, values);
      if (member == "md_rooms") CheckEvent(table, values);
      if (member == "md_users") PasswordFallback(table, values);
      if (member == "md_students") ClearPasswordFallback(table, values);
      if (member == "cbt_exam_sessions") BlankAddress(table, values);
    } catch (const std::exception& e) {
      Fail(table, e);
    }
    if (member == "cbt_exam_sessions") {
      // A record without its own update time is older than any stored row.
      auto& updated = Value(table, values, "updated_at");
      const std::optional<std::string> age =
          updated && *updated != restored_at_ ? updated : std::optional<std::string>("-infinity");
      replaced_.Session(Value(table, values, "id"), age, Value(table, values, "status"),
                        Value(table, values, "answers"));
    }
    if (member == "app_settings") replaced_.Setting(Value(table, values, "key"), Value(table, values, "value"));
    files_.Note(table, values);
    if (member == "md_programs" && values[0]) programs_.insert(std::stoull(*values[0]));
    if (member == "cbt_exam_events" && values[0]) events_.insert(std::stoull(*values[0]));
    Enqueue(table, std::move(values), with_id);
    switch (rule.counter) {
      case repo::kMasterData:
        ++result_.master_data;
        break;
      case repo::kCbtCore:
        ++result_.cbt_core;
        break;
      case repo::kLogistics:
        ++result_.logistics;
        break;
      case repo::kEvaluation:
        ++result_.evaluation;
        break;
      default:
        break;
    }
  }

  // ColumnText of one value of a record; a value of the wrong kind names its
  // column, its table and the record's id.
  static std::optional<std::string> CheckedText(const TableSpec& table, const json& record, const repo::Field& field,
                                                const json& value) {
    try {
      return ColumnText(field.kind, value);
    } catch (const BadDocument& e) {
      std::string where = std::string("kolom \"") + field.key + "\" pada tabel " + table.member;
      if (const json* id = RecordValue(record, "id"); id && id->is_number_integer()) {
        where += " (id " + id->dump() + ")";
      }
      throw BadDocument(where + " " + e.detail());
    }
  }

  std::optional<std::string>& Value(const TableSpec& table, std::vector<std::optional<std::string>>& values,
                                    const char* key) {
    for (std::size_t i = 0; i < table.fields.size(); ++i)
      if (std::string_view(table.fields[i].key) == key) return values[i];
    throw std::logic_error(std::string("no field ") + key);
  }

  static std::uint64_t IdOf(const std::optional<std::string>& v) {
    if (!v || v->empty()) return 0;
    try {
      return std::stoull(*v);
    } catch (const std::exception&) {
      return 0;
    }
  }

  void CheckProgram(const TableSpec& table, std::vector<std::optional<std::string>>& values) {
    auto& program = Value(table, values, "program_id");
    if (program && !programs_.count(IdOf(program))) program.reset();
  }
  void CheckEvent(const TableSpec& table, std::vector<std::optional<std::string>>& values) {
    auto& event = Value(table, values, "event_id");
    if (event && !events_.count(IdOf(event))) event.reset();
  }

  void PasswordFallback(const TableSpec& table, std::vector<std::optional<std::string>>& values) {
    auto& hash = Value(table, values, "password_hash");
    if (hash && !text::TrimAscii(*hash).empty()) return;
    FlushIf(table);
    const auto stored =
        repo::StoredPasswordHash(tx_, IdOf(Value(table, values, "id")), Value(table, values, "email").value_or(""));
    if (stored && !stored->empty()) {
      hash = *stored;
      return;
    }
    if (options_.default_admin_password_configured && !options_.default_admin_password.empty() &&
        !IsSamplePassword(options_.default_admin_password)) {
      if (default_hash_.empty()) default_hash_ = crypto::HashPassword(options_.default_admin_password);
      hash = default_hash_;
      return;
    }
    hash = kUnusableHash;
    result_.accounts_without_password.push_back(Value(table, values, "email").value_or(""));
  }

  void ClearPasswordFallback(const TableSpec& table, std::vector<std::optional<std::string>>& values) {
    auto& plain = Value(table, values, "password_plain");
    if (plain && !text::TrimAscii(*plain).empty()) return;
    const std::string code = Value(table, values, "student_id").value_or("");
    FlushIf(table);
    const auto stored = repo::StoredPasswordPlain(tx_, IdOf(Value(table, values, "id")), code);
    plain = stored && !stored->empty() ? *stored : code;
  }

  void BlankAddress(const TableSpec& table, std::vector<std::optional<std::string>>& values) {
    auto& ip = Value(table, values, "ip_address");
    if (ip && text::TrimAscii(*ip).empty()) ip.reset();  // a stored row keeps its address
  }

  pqxx::transaction_base& tx_;
  const BackupOptions& options_;
  std::string restored_at_;
  ImportResult& result_;
  bool preview_ = false;
  ReplacedCounter replaced_;
  FileReferences& files_;
  std::unordered_set<std::uint64_t> programs_;
  std::unordered_set<std::uint64_t> events_;
  bool events_done_ = false;
  static constexpr std::size_t kMaxDeferredRooms = 50000;
  static constexpr std::uint64_t kMaxDeferredBytes = 64ULL << 20;
  std::uint64_t deferred_bytes_ = 0;
  std::uint64_t bank_text_bytes_ = 0;  // texts of questions, options and passages so far
  std::vector<json> deferred_rooms_;
  std::vector<std::uint64_t> pending_;
  std::string default_hash_;
  std::unordered_map<const TableSpec*, std::vector<ColumnInfo>> columns_;
  Batch batch_;
};

// A backup cut short (a download or copy that did not finish) still starts
// as a ZIP does, with a local file header, but has lost the archive's end.
constexpr const char* kCutArchive =
    "File cadangan terpotong atau rusak: bagian akhir arsipnya tidak ada, biasanya karena unduhan atau salinan file "
    "itu tidak selesai. Pulihkan dari file cadangan lain, atau unduh cadangan itu sekali lagi dari server asalnya.";

bool StartsLikeZip(std::string_view head) { return head.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

// An archive that cannot be opened: past a cap, not a ZIP at all, or a ZIP
// cut short is the sender's to mend; anything else (the file cannot be read)
// is the server's. head: the file's first bytes.
[[noreturn]] void ThrowOpenFailure(const zipfile::Error& e, std::string_view head) {
  if (e.IsLimit()) throw service::BadRequest(e.what());
  if (e.kind() == zipfile::ErrorKind::kNotZip) throw service::BadRequest(StartsLikeZip(head) ? kCutArchive : kNotZip);
  throw std::runtime_error(kNotZip);
}

// A failure while an entry is read: a cap passed or a damaged entry is the
// sender's to mend (the sentence names the entry); anything else the server's.
[[noreturn]] void ThrowReadFailure(const zipfile::Error& e) {
  if (e.IsLimit()) throw service::BadRequest(e.what());
  if (e.kind() == zipfile::ErrorKind::kUnreadableEntry) throw BadDocument(e.what());
  throw std::runtime_error(e.what());
}

// Hands every record of the document to the writer as it is read. Records go
// on as they are read, so their number costs no memory; what is held at once
// is bounded: one value, one record, the nesting.
void ReadDocument(zipfile::Reader& reader, const zipfile::Entry& document, RecordWriter& writer,
                  const BackupOptions& options) {
  DocumentReader doc([&](const TableSpec& t, json& record, std::uint64_t bytes) { writer.Record(t, record, bytes); },
                     [&](const TableSpec& t) { writer.MemberEnd(t); });
  try {
    zipfile::EntryStream in(reader, document, options.max_document_bytes);
    importing::JsonLimits limits;
    limits.max_bytes = options.max_document_bytes;
    limits.max_value_bytes = options.max_value_bytes;
    limits.max_values = std::numeric_limits<std::uint64_t>::max();
    importing::CheckedSaxParse(in, limits, &doc);
  } catch (const zipfile::Error& err) {
    ThrowReadFailure(err);
  }
}

// Releases the held exams on every way out.
struct HeldExams {
  LiveExamState* live = nullptr;
  ~HeldExams() {
    if (live) live->Release();
  }
};

// The caps of a restored archive.
zipfile::Limits ArchiveLimits(const BackupOptions& options) {
  zipfile::Limits limits;
  limits.max_entry_bytes = options.max_media_file_bytes;
  limits.max_total_bytes = options.max_total_bytes;
  limits.max_entries = options.max_entries;
  limits.skip_bad_names = true;  // entries named outside their folder are ignored
  return limits;
}

std::optional<zipfile::Reader> OpenArchiveFile(const std::filesystem::path& archive, const BackupOptions& options) {
  std::optional<zipfile::Reader> reader;
  try {
    reader.emplace(zipfile::Reader::OpenFile(archive, ArchiveLimits(options)));
  } catch (const zipfile::Error& e) {
    char head[4] = {};
    std::ifstream in(archive, std::ios::binary);
    in.read(head, sizeof head);
    ThrowOpenFailure(e, std::string_view(head, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0))));
  }
  return reader;
}

}  // namespace

ImportResult BackupService::Import(std::string_view archive) {
  std::optional<zipfile::Reader> reader;
  try {
    reader.emplace(zipfile::Reader::OpenMemory(archive, ArchiveLimits(options_)));
  } catch (const zipfile::Error& e) {
    ThrowOpenFailure(e, archive);
  }
  return Restore(*reader, false);
}

ImportResult BackupService::ImportFile(const std::filesystem::path& archive) {
  auto reader = OpenArchiveFile(archive, options_);
  return Restore(*reader, false);
}

ImportResult BackupService::PreviewFile(const std::filesystem::path& archive) {
  auto reader = OpenArchiveFile(archive, options_);
  return Restore(*reader, true);
}

ImportResult BackupService::Restore(zipfile::Reader& reader, bool preview) {
  // The document: data.json or cbt_backup_data.json, the last one when several.
  const zipfile::Entry* document = nullptr;
  for (const auto& e : reader.Entries()) {
    if (!e.is_dir && (e.name == "data.json" || e.name == "cbt_backup_data.json")) document = &e;
  }
  if (document == nullptr) throw service::BadRequest(NotABackup(reader));  // not a backup of this server

  Operation op(*this);
  // A restore's document is read as a stream, its texts each bounded: it
  // counts as one import of the largest kind.
  importing::ImportBudget::Ticket ticket = importing::ImportBudget::Server().Take(importing::kImportMaxCost);

  ImportResult result;
  if (preview) {
    // Compared with what students were told is saved.
    if (live_ && !live_->Flush()) {
      throw std::runtime_error(
          "Isi cadangan belum dapat dibandingkan: jawaban ujian yang sedang berjalan belum dapat disimpan ke database. "
          "Coba lagi sebentar lagi.");
    }
    // Reads only: the records are compared, never written.
    FileReferences files;
    db_->Run([&](pqxx::nontransaction& n) {
      RecordWriter writer(n, options_, model::FormatRFC3339(clock_()), result, true, files);
      ReadDocument(reader, *document, writer, options_);
      writer.Finish();
    });
    // The files the archive carries, by their path under uploads.
    std::set<std::string> carried;
    for (const auto& e : reader.Entries()) {
      if (e.is_dir || e.name.rfind("uploads/", 0) != 0 || e.name.find("..") != std::string::npos) continue;
      if (auto rel = upload::ConfinedName(std::string_view(e.name).substr(8))) carried.insert(*rel);
    }
    result.missing_files =
        files.Missing(options_.uploads, carried, ImportResult::kMissingFilesListed, result.missing_files_total);
    return result;
  }

  // The replication-role right, before anything is written.
  std::string user;
  try {
    auto conn = db_->Acquire();
    pqxx::work probe(*conn);
    user = repo::CurrentUser(probe);
    repo::SetReplicaRole(probe, true);
    probe.abort();
  } catch (const std::exception& e) {
    if (!repo::IsPrivilegeError(e)) throw;
    throw service::Refused(
        "Pemulihan dibatalkan: pengguna database \"" + user +
        "\" belum berhak mematikan pemeriksaan relasi selama pemulihan. Jalankan sekali sebagai superuser PostgreSQL: "
        "GRANT SET ON PARAMETER session_replication_role TO " +
        RoleInSQL(user) + ";");
  }

  // Media go to a staging folder first; they join uploads after the commit.
  upload::StagedFolder staged(options_.staging);
  for (const auto& e : reader.Entries()) {
    if (e.is_dir || e.name.rfind("uploads/", 0) != 0 || e.name.find("..") != std::string::npos) continue;
    auto rel = upload::ConfinedName(std::string_view(e.name).substr(8));
    if (!rel) continue;
    std::optional<upload::StagedFolder::File> file;
    bool refused = false;
    try {
      reader.Stream(
          e,
          [&](std::string_view chunk) {
            if (!file) {
              if (!RestorableUpload(*rel, chunk)) {
                refused = true;
                throw zipfile::StopReading{};
              }
              file.emplace(staged.Create(*rel));
            }
            file->Write(chunk);
          },
          options_.max_media_file_bytes);
      if (!file && !refused) file.emplace(staged.Create(*rel));  // an empty file
      if (file) file->Close();
    } catch (const zipfile::Error& err) {
      if (err.kind() == zipfile::ErrorKind::kStopped) continue;
      ThrowReadFailure(err);
    }
  }

  HeldExams held;
  if (live_) {
    if (!live_->Hold()) {
      throw std::runtime_error(
          "Pemulihan dibatalkan: jawaban ujian yang sedang berjalan belum dapat disimpan ke database. Coba lagi "
          "sebentar lagi.");
    }
    held.live = live_.get();
  }
  // What the restore overwrites can be had back: the whole school as it
  // stands, with every acknowledged answer, goes to a snapshot first.
  result.backup_snapshot = WriteEmergencySnapshot("Pemulihan dibatalkan:", "Tidak ada data yang diubah.");

  std::vector<std::uint64_t> pending;
  FileReferences files;
  db_->Tx([&](pqxx::work& tx) {
    repo::SetReplicaRole(tx, true);
    RecordWriter writer(tx, options_, model::FormatRFC3339(clock_()), result, false, files);
    ReadDocument(reader, *document, writer, options_);
    writer.Finish();
    // The restored answers come after every answer a running phone gave
    // before (its next reply tells it to load them).
    repository::exam::StampRestoredSessions(tx);
    repo::RepairScheduleBanks(tx);
    repo::NormalizeReligions(tx);
    database::SyncSequences(tx);
    repo::SetReplicaRole(tx, false);
    pending = writer.pending();
  });

  result.media_files = static_cast<std::int64_t>(staged.CommitInto(options_.uploads));
  // What the restored records name that is not here: an archive of an older
  // server carries no logos, signature or photos.
  result.missing_files =
      files.Missing(options_.uploads, {}, ImportResult::kMissingFilesListed, result.missing_files_total);
  if (live_) {
    live_->DropCopies(false);
    live_->QueueScoring(pending);
  }
  return result;
}

}  // namespace backup
