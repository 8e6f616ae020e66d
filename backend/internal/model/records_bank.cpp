// Tables of question banks, their collaborators, passages, questions, options
// and score bands.

#include "internal/model/models.h"
#include "internal/model/record.h"

namespace model {

using detail::Col;
using detail::PutList;
using detail::PutOne;
using detail::RecordDef;

namespace {

// The declarations read as tables; keep them aligned by hand.
// clang-format off
const RecordDef<QuestionBank>& QuestionBankDef() {
  // The definition is a function-local static, so it is built on the first call only. C++ runs
  // that initialization once even when threads call at the same time, and every later caller gets
  // the same object. Each Col takes its stored column name from the string, not from the member it
  // points at. total_score as decimal(8,2) holds values up to 999999.99, while passing_grade as
  // decimal(5,2) stops at 999.99.
  static const RecordDef<QuestionBank> def("question_banks", {
      Col("id", &QuestionBank::id, "bigserial").PrimaryKey(),
      Col("owner_id", &QuestionBank::owner_id, "bigint").NotNull().References("users", "fk_users_owned_banks"),
      Col("subject_id", &QuestionBank::subject_id, "bigint").OmitEmpty()
          .References("subjects", "fk_subjects_question_banks"),
      Col("code", &QuestionBank::code, "varchar(100)").NotNull().Unique("idx_question_banks_code"),
      Col("title", &QuestionBank::title, "varchar(255)").NotNull(),
      Col("slug", &QuestionBank::slug, "varchar(300)").NotNull().Unique("idx_question_banks_slug"),
      Col("total_questions", &QuestionBank::total_questions, "bigint").Default("0"),
      Col("total_score", &QuestionBank::total_score, "decimal(8,2)").Default("0"),
      Col("passing_grade", &QuestionBank::passing_grade, "decimal(5,2)").Default("75"),
      Col("complex_scoring_mode", &QuestionBank::complex_scoring_mode, "varchar(20)").Default("'strict'"),
      Col("bank_type", &QuestionBank::bank_type, "varchar(20)").Default("'standard'"),
      Col("question_config", &QuestionBank::question_config, "jsonb").Default("'{}'"),
      Col("is_active", &QuestionBank::is_active, "boolean").Default("true"),
      Col("created_at", &QuestionBank::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &QuestionBank::updated_at, "timestamptz").UpdatedAt(),
      Col("deleted_at", &QuestionBank::deleted_at, "timestamptz").OmitEmpty(),
  });
  // A reference to the one static instance is returned, so the ZV_MODEL_DEFINE entry and to_json
  // below share it without copying the column list.
  return def;
}

// Each row joins one required bank to one required user. access_level falls back to the SQL string
// 'editor' when an insert leaves it out. Unlike schedule_banks, no index is declared over the
// pair, so the same user may appear on more than one row for one bank.
const RecordDef<QuestionBankAccess>& QuestionBankAccessDef() {
  static const RecordDef<QuestionBankAccess> def("cbt_bank_accesses", {
      Col("id", &QuestionBankAccess::id, "bigserial").PrimaryKey(),
      Col("bank_id", &QuestionBankAccess::bank_id, "bigint").NotNull()
          .References("question_banks", "fk_question_banks_accesses"),
      Col("user_id", &QuestionBankAccess::user_id, "bigint").NotNull().References("users", "fk_users_accessible_banks"),
      Col("access_level", &QuestionBankAccess::access_level, "varchar(20)").NotNull().Default("'editor'"),
      Col("created_at", &QuestionBankAccess::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// Passages hang off one bank. bank_id gets its own index beside the foreign key, so a bank's
// passages can be found without a full scan. A title may be empty; content may not.
const RecordDef<QuestionPassage>& QuestionPassageDef() {
  static const RecordDef<QuestionPassage> def("question_passages", {
      Col("id", &QuestionPassage::id, "bigserial").PrimaryKey(),
      Col("bank_id", &QuestionPassage::bank_id, "bigint").NotNull().Index("idx_question_passages_bank_id")
          .References("question_banks", "fk_question_banks_question_passages"),
      Col("title", &QuestionPassage::title, "varchar(255)").OmitEmpty(),
      Col("content", &QuestionPassage::content, "text").NotNull(),
      Col("created_at", &QuestionPassage::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &QuestionPassage::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// type and difficulty_level use the database types question_type and question_difficulty, which
// must exist before this table is created. passage_id is optional, so a question may stand alone
// in its bank or hang off a passage. weight is decimal(5,2) and defaults to 1, so it holds 0.25 or
// 2.00 but nothing above 999.99.
const RecordDef<Question>& QuestionDef() {
  static const RecordDef<Question> def("questions", {
      Col("id", &Question::id, "bigserial").PrimaryKey(),
      Col("bank_id", &Question::bank_id, "bigint").NotNull().Index("idx_questions_bank_id")
          .References("question_banks", "fk_question_banks_questions"),
      Col("passage_id", &Question::passage_id, "bigint").OmitEmpty()
          .References("question_passages", "fk_question_passages_questions"),
      Col("type", &Question::type, "question_type").NotNull(),
      Col("content", &Question::content, "text").NotNull(),
      Col("audio_path", &Question::audio_path, "text").OmitEmpty(),
      Col("video_url", &Question::video_url, "text").OmitEmpty(),
      Col("image_path", &Question::image_path, "text").OmitEmpty(),
      Col("weight", &Question::weight, "decimal(5,2)").Default("1"),
      Col("explanation", &Question::explanation, "text").OmitEmpty(),
      Col("answer_key", &Question::answer_key, "jsonb").OmitEmpty(),
      Col("chapter", &Question::chapter, "varchar(255)").OmitEmpty(),
      Col("material", &Question::material, "varchar(255)").OmitEmpty(),
      Col("difficulty_level", &Question::difficulty_level, "question_difficulty").OmitEmpty(),
      Col("created_at", &Question::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &Question::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// Options hang off a question through an indexed question_id. An option inserted without
// is_correct or score starts as not correct with a score of 0. Its text, image and pair_text may
// each be empty.
const RecordDef<QuestionOption>& QuestionOptionDef() {
  static const RecordDef<QuestionOption> def("question_options", {
      Col("id", &QuestionOption::id, "bigserial").PrimaryKey(),
      Col("question_id", &QuestionOption::question_id, "bigint").NotNull().Index("idx_question_options_question_id")
          .References("questions", "fk_questions_options"),
      Col("option_text", &QuestionOption::option_text, "text").OmitEmpty(),
      Col("option_image", &QuestionOption::option_image, "text").OmitEmpty(),
      Col("pair_text", &QuestionOption::pair_text, "text").OmitEmpty(),
      Col("is_correct", &QuestionOption::is_correct, "boolean").Default("false"),
      Col("score", &QuestionOption::score, "decimal(5,2)").Default("0"),
      Col("created_at", &QuestionOption::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &QuestionOption::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// Bands hang off a bank. Both bounds are required decimal(5,2) values, so a band such as 75.00 to
// 100.00 fits, while a bound beyond 999.99 does not.
const RecordDef<AssessmentRange>& AssessmentRangeDef() {
  static const RecordDef<AssessmentRange> def("assessment_ranges", {
      Col("id", &AssessmentRange::id, "bigserial").PrimaryKey(),
      Col("bank_id", &AssessmentRange::bank_id, "bigint").NotNull().Index("idx_assessment_ranges_bank_id")
          .References("question_banks", "fk_question_banks_assessment_ranges"),
      Col("min_score", &AssessmentRange::min_score, "decimal(5,2)").NotNull(),
      Col("max_score", &AssessmentRange::max_score, "decimal(5,2)").NotNull(),
      Col("result_label", &AssessmentRange::result_label, "varchar(100)").NotNull(),
      Col("description", &AssessmentRange::description, "text").OmitEmpty(),
      Col("image_path", &AssessmentRange::image_path, "text").OmitEmpty(),
      Col("created_at", &AssessmentRange::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// clang-format on

}  // namespace

// The accessors above live in an anonymous namespace, so only this file can reach them. Each macro
// here pairs a model type with its accessor, and that accessor has to be declared before the macro
// that names it.
ZV_MODEL_DEFINE(QuestionBank, QuestionBankDef)
ZV_MODEL_DEFINE(QuestionBankAccess, QuestionBankAccessDef)
ZV_MODEL_DEFINE(QuestionPassage, QuestionPassageDef)
ZV_MODEL_DEFINE(Question, QuestionDef)
ZV_MODEL_DEFINE(QuestionOption, QuestionOptionDef)
ZV_MODEL_DEFINE(AssessmentRange, AssessmentRangeDef)

void to_json(nlohmann::ordered_json& j, const QuestionBank& v) {
  // This function sits in namespace model beside QuestionBank, so nlohmann finds it by
  // argument-dependent lookup whenever a bank is converted to ordered_json. That JSON type keeps
  // keys in insertion order. The columns therefore come first, then owner, subject and the five
  // lists, in exactly the order of these calls; moving a call moves its key in the output.
  QuestionBankDef().ToJson(j, v);
  PutOne(j, "owner", v.owner);
  PutOne(j, "subject", v.subject);
  PutList(j, "questions", v.questions);
  PutList(j, "question_passages", v.question_passages);
  PutList(j, "assessment_ranges", v.assessment_ranges);
  PutList(j, "schedules", v.schedules);
  PutList(j, "accesses", v.accesses);
}

// The access row's columns come first, then the bank and the user it links.
void to_json(nlohmann::ordered_json& j, const QuestionBankAccess& v) {
  QuestionBankAccessDef().ToJson(j, v);
  PutOne(j, "bank", v.bank);
  PutOne(j, "user", v.user);
}

// After its own columns, a passage writes its bank and then its questions.
void to_json(nlohmann::ordered_json& j, const QuestionPassage& v) {
  QuestionPassageDef().ToJson(j, v);
  PutOne(j, "bank", v.bank);
  PutList(j, "questions", v.questions);
}

// The question's columns come before its bank, its passage and its options, in that order.
void to_json(nlohmann::ordered_json& j, const Question& v) {
  QuestionDef().ToJson(j, v);
  PutOne(j, "bank", v.bank);
  PutOne(j, "passage", v.passage);
  PutList(j, "options", v.options);
}

// An option adds only its parent question after its columns.
void to_json(nlohmann::ordered_json& j, const QuestionOption& v) {
  QuestionOptionDef().ToJson(j, v);
  PutOne(j, "question", v.question);
}

// A band adds only its bank after its columns.
void to_json(nlohmann::ordered_json& j, const AssessmentRange& v) {
  AssessmentRangeDef().ToJson(j, v);
  PutOne(j, "bank", v.bank);
}

}  // namespace model
