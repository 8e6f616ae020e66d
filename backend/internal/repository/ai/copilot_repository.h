#pragma once
// The statements of the assistant: what its prompt reads (the caller's name,
// the branding names, the bank or schedule of the page) and what its actions
// look up and write. Each runs inside the caller's transaction.
//
// Names the model writes are matched as whole words, case-insensitively, and
// literally: "%", "_" and every pattern character in them stand for
// themselves (WordsPattern).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::copilot {

using Ids = std::vector<std::uint64_t>;

// A case-insensitive regular expression (for "~*") that finds the text as
// whole words in a column.
std::string WordsPattern(const std::string& text);

// ---- the prompt ----
std::optional<std::string> UserName(pqxx::transaction_base& tx, std::uint64_t user_id);
// app_brand_name and app_copilot_name, the rows that exist.
std::map<std::string, std::string> BrandValues(pqxx::transaction_base& tx);

struct PageBank {
  std::uint64_t id = 0;
  std::string title, code, subject, question_config;
  std::int64_t questions = 0;
};
std::optional<PageBank> PageBankOf(pqxx::transaction_base& tx, std::uint64_t id);
struct PageSchedule {
  std::uint64_t id = 0;
  std::string title, start, end;  // "YYYY-MM-DD HH:MM" in the session's zone
  std::int64_t duration = 0;
};
std::optional<PageSchedule> PageScheduleOf(pqxx::transaction_base& tx, std::uint64_t id);

// ---- students and sessions ----
struct StudentRow {
  std::uint64_t id = 0;
  std::string code, name;
  std::optional<std::uint64_t> group_id;
};
// The student whose code equals the text (ignoring case), else whose name
// holds it as whole words; lowest id.
std::optional<StudentRow> FindStudent(pqxx::transaction_base& tx, const std::string& identity);
Ids OngoingSessionsOfStudent(pqxx::transaction_base& tx, std::uint64_t student_id);
// Ongoing sessions of a schedule (every schedule when 0), of the classes when given.
Ids OngoingSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& group_ids);
Ids StudentsOfSessions(pqxx::transaction_base& tx, const Ids& session_ids);
// Blocked students of the list made active; returns how many.
std::int64_t UnblockStudents(pqxx::transaction_base& tx, const Ids& student_ids);

// ---- schedules ----
struct ScheduleRow {
  std::uint64_t id = 0;
  std::string title;
};
// The schedule with the highest id whose title holds the text as whole words.
std::optional<ScheduleRow> FindScheduleByTitle(pqxx::transaction_base& tx, const std::string& text);
std::optional<ScheduleRow> ScheduleByID(pqxx::transaction_base& tx, std::uint64_t id);
// The active, not archived schedule with the highest id.
std::optional<ScheduleRow> NewestActiveSchedule(pqxx::transaction_base& tx);

// ---- banks (active, not deleted) ----
struct BankRow {
  std::uint64_t id = 0;
  std::string title, code, question_config;
  double passing_grade = 0;
};
// `owner` (when set) limits every bank lookup to that owner's banks.
std::optional<BankRow> BankByID(pqxx::transaction_base& tx, std::uint64_t id, std::optional<std::uint64_t> owner);
// The bank with this code (ignoring case), lowest id.
std::optional<BankRow> BankByCode(pqxx::transaction_base& tx, const std::string& code,
                                  std::optional<std::uint64_t> owner);
// Code or title equal to the text (ignoring case), lowest id first; then
// whole words of the title or code, highest id first.
std::vector<BankRow> BanksNamed(pqxx::transaction_base& tx, const std::string& text,
                                std::optional<std::uint64_t> owner);
// The newest bank.
std::optional<BankRow> NewestBank(pqxx::transaction_base& tx, std::optional<std::uint64_t> owner);
bool SlugTaken(pqxx::transaction_base& tx, const std::string& slug);

// ---- master data ----
struct NamedRow {
  std::uint64_t id = 0;
  std::string code, name;
};
// Name or code holding the text as whole words, lowest id.
std::optional<NamedRow> SubjectByWords(pqxx::transaction_base& tx, const std::string& text);
// Code equal, or name equal ignoring case; lowest id.
std::optional<NamedRow> SubjectByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                            const std::string& name);
std::uint64_t InsertSubject(pqxx::transaction_base& tx, const std::string& name, const std::string& code,
                            const std::string& category, std::optional<std::uint64_t> program_id,
                            const model::Clock& clock);
std::optional<NamedRow> ProgramByWords(pqxx::transaction_base& tx, const std::string& text);
std::optional<NamedRow> ProgramByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                            const std::string& name);
std::optional<NamedRow> ProgramByID(pqxx::transaction_base& tx, std::uint64_t id);
std::uint64_t InsertProgram(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                            const model::Clock& clock);
// An existing level for a level code (and its number in decimal, when it is a
// Roman numeral): code or name equal, code equal to one of the other codes,
// or the name holding the code, the name holding "Kelas <decimal>", the code
// holding the decimal (as whole words, ignoring case); lowest id.
std::optional<NamedRow> FindLevel(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                                  const std::vector<std::string>& other_codes, const std::string& decimal);
// The subject with the lowest id.
std::optional<NamedRow> FirstSubject(pqxx::transaction_base& tx);
std::uint64_t InsertLevel(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                          const model::Clock& clock);
void UpdateLevel(pqxx::transaction_base& tx, std::uint64_t id, const std::string& code, const std::string& name,
                 const model::Clock& clock);
// Levels whose code or name holds the key as whole words.
Ids LevelsByWords(pqxx::transaction_base& tx, const std::string& key);

struct GroupRow {
  std::uint64_t id = 0;
  std::string code, name;
  std::uint64_t level_id = 0;
};
// A class whose code equals one of the codes or whose name equals one of the
// names, of the level or of any level whose name holds the level code (as
// whole words, ignoring case); lowest id.
std::optional<GroupRow> FindGroup(pqxx::transaction_base& tx, std::uint64_t level_id, const std::string& level_code,
                                  const std::vector<std::string>& codes, const std::vector<std::string>& names);
std::uint64_t InsertGroup(pqxx::transaction_base& tx, std::uint64_t level_id, std::optional<std::uint64_t> program_id,
                          const std::string& code, const std::string& name, const model::Clock& clock);
void UpdateGroup(pqxx::transaction_base& tx, std::uint64_t id, std::uint64_t level_id,
                 std::optional<std::uint64_t> program_id, const std::string& code, const std::string& name,
                 const model::Clock& clock);
std::vector<GroupRow> GroupsOfLevels(pqxx::transaction_base& tx, const Ids& level_ids);
// Classes whose name or code holds the text as whole words.
std::vector<GroupRow> GroupsByWords(pqxx::transaction_base& tx, const std::string& text);
std::vector<GroupRow> GroupsByIDs(pqxx::transaction_base& tx, const Ids& ids);

// ---- the summary ----
struct Summary {
  std::int64_t schedules = 0, sessions = 0, banks = 0, students = 0;
};
Summary CountSummary(pqxx::transaction_base& tx);

}  // namespace repository::copilot
