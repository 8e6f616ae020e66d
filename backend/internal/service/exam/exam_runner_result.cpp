/*
 * Builds a student's result summary and per-question explanation for one exam session. Both entry
 * points call Load, which reads the result row, parses the stored question order and answers and
 * fetches the questions in that order. Counts scores through CountOutcomes, on a copy of the
 * questions with matching rows normalized and with the parsed voided items. GetResultStats can
 * first wait on the optional await_scoring_ hook and withholds figures until the session is
 * finished; GetExplanation refuses unfinished sessions and schedules that do not yet allow
 * explanations.
 */
#include "internal/service/exam/exam_runner_result.h"

#include <algorithm>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/repository/exam/result_repository.h"
#include "internal/service/errors.h"
#include "internal/service/exam/scoring_rules.h"

namespace exam {

namespace {

using ojson = nlohmann::ordered_json;

// Every type except essay and short_answer counts as objective, including types unknown here.
bool Objective(const std::string& type) { return type != "essay" && type != "short_answer"; }

// An option id that is not among the question's options counts as wrong.
bool SelectedCorrect(const model::Question& q, std::uint64_t option_id) {
  for (const auto& o : q.options)
    if (o.id == option_id) return o.is_correct;
  return false;
}

struct Loaded {
  repository::exam::ResultRow row;
  std::vector<std::uint64_t> sequence;
  AnswerMap answers;
  QuestionMap questions;
};

// A caller of 0 skips the ownership check. Questions are fetched only for a non-empty order, and
// ids that no longer exist are simply absent from the map.
Loaded Load(database::DB& db, std::uint64_t session_id, std::uint64_t caller, const char* missing) {
  return db.Run([&](pqxx::transaction_base& tx) {
    auto row = repository::exam::LoadResultRow(tx, session_id);
    if (!row) throw service::NotFound(missing);
    if (caller != 0 && row->student_id != caller) throw service::Forbidden();
    Loaded l;
    l.row = std::move(*row);
    l.sequence = ParseQuestionSequence(l.row.question_sequence);
    l.answers = ParseAnswers(l.row.answers);
    if (!l.sequence.empty()) l.questions = repository::exam::QuestionsWithOptions(tx, l.sequence);
    return l;
  });
}

// The questions with their matching rows split, as scoring reads them.
QuestionMap AsScored(const QuestionMap& questions) {
  QuestionMap out = questions;
  for (auto& [_, q] : out) NormalizeMatchingRows(q);
  return out;
}

OutcomeCounts Counts(const Loaded& l, const std::string& voided_questions) {
  return CountOutcomes(l.answers, l.sequence, AsScored(l.questions),
                       VoidedByQuestion(ParseVoidedQuestions(voided_questions)));
}

// An empty list is written as null, not [].
ojson StringList(const std::vector<std::string>& v) {
  if (v.empty()) return nullptr;
  return ojson(v);
}

}  // namespace

ExamResultService::ExamResultService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

ojson ExamResultService::GetResultStats(std::uint64_t session_id, std::uint64_t caller) {
  // The hook is optional; when set it runs before anything is read, so the row reflects its
  // scoring.
  if (await_scoring_) await_scoring_(session_id);
  Loaded l = Load(*db_, session_id, caller, "record not found");
  const auto& r = l.row;

  bool has_essay = false;
  // Only questions still present in the order count; a deleted essay question does not set
  // has_essay.
  for (std::uint64_t id : l.sequence) {
    auto q = l.questions.find(id);
    if (q != l.questions.end() && !Objective(q->second.type)) has_essay = true;
  }
  const OutcomeCounts counts = Counts(l, r.voided_questions);

  // A session without a schedule uses a passing grade of 75 and shows its result.
  const double passing = r.has_schedule ? r.passing_grade : 75;
  const bool show_result = r.has_schedule ? r.show_result : true;
  // While the session runs (or is blocked) the figures would tell a student
  // which of the answers he just synced are right: they wait for the finish.
  const bool figures = show_result && r.status == "finished";
  bool show_explanation = false;
  // Explanations open once the schedule is inactive or its end time has passed.
  if (r.has_schedule && r.show_explanation)
    show_explanation = !r.is_active || (r.end_datetime && clock_() > *r.end_datetime);
  double duration = 0;
  if (r.started_at && r.finished_at)
    duration = std::chrono::duration<double>(*r.finished_at - *r.started_at).count() / 60.0;
  std::string class_name = r.class_name.empty() ? "-" : r.class_name;

  ojson out;
  out["schedule_name"] = r.has_schedule ? r.title : "";
  out["participant_name"] = r.has_student ? r.student_name : "Siswa";
  out["group_name"] = class_name;
  out["class_name"] = class_name;
  if (figures) {
    out["total_score"] = model::JsonNumber(r.total_score);
  }
  out["passing_grade"] = model::JsonNumber(passing);
  if (figures) {
    out["passed"] = r.total_score >= passing;
    // mid means below passing by at most 20 points: with passing at 75, a score of 60 is mid and
    // 54 is not.
    out["mid"] = r.total_score < passing && r.total_score >= passing - 20;
  }
  out["total_questions"] = l.sequence.size();
  if (figures) {
    out["correct_answers"] = counts.correct;
    out["wrong_answers"] = counts.wrong;
    out["partial_answers"] = counts.partial;
    out["unanswered"] = counts.unanswered;
  }
  out["duration"] = model::JsonNumber(duration);
  out["has_essay"] = has_essay;
  out["show_result"] = show_result;
  out["show_explanation"] = show_explanation;
  // The session's status: a result page opened while the session goes on (a
  // proctor reopened it, or a restore took it back to before its end)
  // offers to continue instead of saying it is over, and says who reopened it.
  out["status"] = r.status;
  // Any status other than finished reports who reopened it; restored_last tells a restore from a
  // proctor.
  if (r.status != "finished") out["reopened_by"] = r.restored_last ? "restore" : "proctor";
  return out;
}

ojson ExamResultService::GetExplanation(std::uint64_t session_id, std::uint64_t caller) {
  Loaded l = Load(*db_, session_id, caller, "record not found");
  const auto& r = l.row;
  if (r.status != "finished") throw service::NotFound("sesi ujian belum selesai");
  if (r.has_schedule) {
    if (!r.show_explanation) throw service::NotFound("pembahasan belum diizinkan untuk jadwal ujian ini");
    // An active schedule keeps explanations closed until its end time.
    if (r.is_active && r.end_datetime && clock_() < *r.end_datetime)
      throw service::NotFound("pembahasan hanya dapat diakses setelah periode jadwal ujian resmi berakhir");
  }
  const VoidedMap voided = VoidedByQuestion(ParseVoidedQuestions(r.voided_questions));

  ojson questions = ojson::array();
  for (std::uint64_t id : l.sequence) {
    auto qi = l.questions.find(id);
    if (qi == l.questions.end()) continue;
    const model::Question& q = qi->second;
    auto ai = l.answers.find(id);
    const AnswerState* a = ai == l.answers.end() ? nullptr : &ai->second;

    ojson options = ojson::array();
    for (const auto& o : q.options) {
      ojson jo;
      jo["id"] = o.id;
      jo["text"] = o.option_text;
      jo["pair_text"] = o.pair_text;
      jo["is_correct"] = o.is_correct;
      jo["weight"] = model::JsonNumber(o.score);
      options.push_back(std::move(jo));
    }
    double score = a ? a->score_obtained : 0;
    // A stored score of 0 with a selected option is recomputed for display. weighted_choice takes
    // that option's score, and a correct multiple_choice takes the question weight: with a weight
    // of 2, it shows 2.
    if (a && score == 0 && a->selected_option_id) {
      std::uint64_t sel = *a->selected_option_id;
      if (q.type == "weighted_choice") {
        for (const auto& o : q.options)
          if (o.id == sel) score = o.score;
      } else if (q.type == "multiple_choice" && SelectedCorrect(q, sel)) {
        score = q.weight;
      }
    }
    auto v = voided.find(id);
    // The normalized copy is used only for judging the outcome; the options listed above come from
    // the question as stored.
    model::Question scored = q;
    NormalizeMatchingRows(scored);

    ojson jq;
    jq["id"] = q.id;
    jq["type"] = q.type;
    jq["content"] = q.content;
    jq["explanation"] = q.explanation;
    jq["answer_key"] = q.answer_key;
    jq["options"] = std::move(options);
    jq["selected_option_id"] = (a && a->selected_option_id) ? ojson(*a->selected_option_id) : ojson(nullptr);
    jq["essay_answer"] = (a && a->essay_answer) ? ojson(*a->essay_answer) : ojson(nullptr);
    jq["score_obtained"] = model::JsonNumber(score);
    jq["weight"] = model::JsonNumber(QuestionMaximum(q));
    jq["ai_feedback"] = a ? a->ai_feedback : "";
    jq["matched_points"] = a ? StringList(a->matched_points) : ojson(nullptr);
    jq["missed_points"] = a ? StringList(a->missed_points) : ojson(nullptr);
    jq["is_voided"] = v != voided.end();
    jq["void_policy"] = v != voided.end() ? v->second.policy : "";
    jq["void_reason"] = v != voided.end() ? v->second.reason : "";
    jq["outcome"] = OutcomeText(JudgeOutcome(&scored, a, voided, id));
    questions.push_back(std::move(jq));
  }
  ojson out;
  // No listable question gives null instead of an empty list.
  out["questions"] = questions.empty() ? ojson(nullptr) : std::move(questions);
  return out;
}

}  // namespace exam
