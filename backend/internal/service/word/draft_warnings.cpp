// What a read question lacks, told to the teacher, and the label tests the other readers share.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "internal/service/word/line_grammar.h"
#include "internal/service/word/line_kinds.h"
#include "internal/service/word/word_xml.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/text/text.h"

namespace word {

using namespace grammar;

// Lists what the effective draft lacks, each warning tagged with the question number and part. Key
// problems point at the key line, or at the question's own line when the key line is 0. Only the
// multiple-choice branch can return early.
std::vector<LineWarning> DraftWarnings(const QuestionDraft& draft) {
  const QuestionDraft d = EffectiveDraft(draft);
  std::vector<LineWarning> out;
  auto warn = [&](int line, std::string text) { out.push_back({d.number, line, std::move(text), d.part}); };
  const int key_line = d.key_line != 0 ? d.key_line : d.line;
  const std::vector<std::string> letters = Letters(d);
  // The letters of a key that name no option (statement).
  auto missing_of = [&](const std::set<std::string>& keys) {
    std::string missing;
    for (const auto& k : keys) {
      if (!d.options.count(k)) missing += (missing.empty() ? "" : ", ") + k;
    }
    return html::DecodeEntities(missing);
  };
  // draft.type is the type as written and d.type the type EffectiveDraft kept, so this fires only
  // when a weighted choice fell back to another type.
  if (draft.type == "weighted_choice" && d.type != "weighted_choice") {
    warn(key_line,
         "soal pilihan berbobot tanpa poin setiap pilihan di baris Kunci (tulis misalnya Kunci: A=4, B=2, "
         "C=0), jadi disimpan sebagai " +
             TypeName(d.type));
  }
  if (HasStatements(d)) {
    const bool tf = d.type == "true_false";
    // With no key line, DraftRows marks no statement right, and the message states that per type.
    if (!d.raw_key) {
      warn(d.line, std::string("tidak ada baris Kunci, jadi setiap pernyataan disimpan ") +
                       (tf ? "Salah" : "Tidak Setuju") + " (tulis huruf pernyataan yang " +
                       (tf ? "benar" : "disetujui") + ", misalnya Kunci: A, C)");
    } else if (const std::string missing = missing_of(StatementKeys(d)); !missing.empty()) {
      warn(key_line, "kunci " + missing + " tidak ada di pernyataan " + LetterRange(letters) +
                         "; tulis huruf pernyataan yang " + (tf ? "benar" : "disetujui") + ", misalnya Kunci: A, C");
    }
  } else if (d.type == "weighted_choice") {
    std::set<std::string> named;
    bool scored = false;
    // named gathers every letter given points, and scored needs at least one existing option above
    // 0, so "A=0, B=0" and points given only to absent letters both count as unscored.
    for (const auto& [key, points] : OptionPoints(d).value_or(std::map<std::string, double>{})) {
      named.insert(key);
      scored = scored || (points > 0 && d.options.count(key) > 0);
    }
    // Only one of these three is told: too few options first, then points for absent letters, then
    // no positive points.
    if (letters.size() < 2) {
      warn(d.line, "soal pilihan berbobot perlu sedikitnya dua pilihan (baris A. sampai E.)");
    } else if (const std::string missing = missing_of(named); !missing.empty()) {
      warn(key_line, "poin untuk " + missing + " tidak ada di pilihan " + LetterRange(letters));
    } else if (!scored) {
      warn(key_line, "tidak ada pilihan yang berpoin lebih dari 0, jadi setiap jawaban bernilai 0");
    }
  } else if (d.type == "multiple_choice" || d.type == "complex_multiple_choice") {
    // The message covers a bare piece that has no options while its neighbours do; returning here
    // keeps the no-options warning below from repeating it.
    if (letters.empty() && d.bare_piece) {
      warn(d.line,
           "soal ini tersimpan tanpa pilihan jawaban dan tanpa baris Kunci, padahal soal di dekatnya punya. Bila baris "
           "bernomor ini butir daftar di dalam soal sebelumnya (misalnya pernyataan 1, 2, 3), ia terbaca sebagai soal "
           "baru: akhiri kalimat pengantarnya dengan titik dua atau tulis butirnya sebagai 1) atau (1). Bila ini soal "
           "uraian, tambahkan baris Tipe: uraian");
      return out;
    }
    if (letters.empty()) {
      warn(d.line, "tidak ada pilihan jawaban (baris A. sampai E.), padahal soal " + TypeName(d.type) +
                       " perlu sedikitnya dua pilihan");
      return out;
    }
    // A single option is warned of, but the key is still checked.
    if (letters.size() == 1) {
      warn(d.line, "hanya ada satu pilihan jawaban (" + letters[0] + "), padahal soal " + TypeName(d.type) +
                       " perlu sedikitnya dua pilihan");
    }
    // There are three cases: no key line, a key line holding nothing or only "-", and real keys.
    if (!d.raw_key) {
      warn(d.line, "tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar");
    } else if (d.answer_key.empty() || (d.answer_key.size() == 1 && d.answer_key[0] == "-")) {
      // "Kunci: -" is how the export writes a question without a correct option.
      warn(key_line, "baris Kunci kosong, jadi tidak ada pilihan yang ditandai benar");
    } else {
      // A single choice takes its first key only.
      const std::size_t used = d.type == "multiple_choice" ? 1 : d.answer_key.size();
      // Only a declared type is told of extra keys: Kunci: A, C gives "menyebut 2 jawaban" and
      // marks A alone.
      if (d.type == "multiple_choice" && d.declared && d.answer_key.size() > 1) {
        warn(key_line, "baris Kunci menyebut " + std::to_string(d.answer_key.size()) +
                           " jawaban, padahal tipe soal ini pilihan ganda: hanya " + d.answer_key.front() +
                           " yang ditandai benar. Bila jawaban benarnya lebih dari satu, tulis Tipe: pg_kompleks");
      }
      std::string missing;
      // Keys are upper-cased like the option letters, so "b" finds option B.
      for (std::size_t i = 0; i < used; ++i) {
        const std::string k = text::AsciiUpper(d.answer_key[i]);
        if (!d.options.count(k)) missing += (missing.empty() ? "" : ", ") + k;
      }
      if (!missing.empty()) {
        warn(key_line, "kunci " + html::DecodeEntities(missing) + " tidak ada di pilihan " + LetterRange(letters));
      }
    }
  } else if (d.type == "short_answer") {
    if (d.declared && !letters.empty()) {
      warn(d.line, "soal isian singkat ini punya pilihan " + LetterRange(letters) +
                       ", yang tidak ditampilkan kepada siswa. Bila ini soal pilihan ganda, hapus baris Tipe: isian");
    }
    // A key counts when it is listed, or when the raw key line yields at least one answer.
    const bool any = !d.answer_key.empty() || (d.raw_key && !importing::ShortAnswerKeys(*d.raw_key).empty());
    if (!any) {
      warn(key_line, "soal isian singkat tanpa kunci jawaban (baris Kunci:), jadi setiap jawaban siswa dinilai salah");
    } else if (d.short_by_key && !letters.empty()) {
      warn(key_line, "kunci " + Quoted(d.raw_key.value_or("")) +
                         " dibaca sebagai jawaban isian singkat, padahal soal ini punya pilihan " +
                         LetterRange(letters) +
                         "; untuk pilihan ganda tulis hurufnya, misalnya Kunci: " + letters.front());
    }
    // When SplitsDigitsAtComma holds for the raw key, each answer as read is listed in quotes, so
    // keys {"2","5"} show as ("2", "5") and a meant decimal can be told from a list.
    if (any && d.raw_key && importing::SplitsDigitsAtComma(*d.raw_key)) {
      const std::vector<std::string> keys =
          !d.answer_key.empty() ? d.answer_key : importing::ShortAnswerKeys(*d.raw_key);
      std::string read;
      for (const auto& k : keys) read += (read.empty() ? "" : ", ") + ("\"" + k + "\"");
      warn(key_line, "kunci " + Quoted(*d.raw_key) + " dibaca sebagai " + std::to_string(keys.size()) + " jawaban (" +
                         read +
                         "). Bila maksudnya satu bilangan desimal, tulis tanpa spasi sesudah koma (misalnya Kunci: "
                         "2,5); bila beberapa jawaban, pisahkan dengan titik koma (Kunci: 2; 5)");
    }
  } else if (d.type == "agree_disagree") {
    const std::string first = d.answer_key.empty() ? "" : text::AsciiUpper(d.answer_key.front());
    // A missing or unread key leaves AgreeKey without a value, so DraftRows stores TIDAK SETUJU as
    // right, as both messages say.
    if (!d.raw_key || first.empty()) {
      warn(key_line, "tidak ada kunci, jadi TIDAK SETUJU disimpan sebagai jawaban yang benar");
    } else if (!AgreeKey(first)) {
      warn(key_line, "kunci " + Quoted(d.answer_key.front()) +
                         " tidak dikenali, jadi TIDAK SETUJU disimpan sebagai jawaban yang benar (tulis Kunci: Setuju "
                         "atau Kunci: Tidak Setuju)");
    }
  } else if (d.type == "sorting" && d.options.size() < 2) {
    // A sorting draft with no items and one with a single item get different messages.
    warn(d.line, d.options.empty() ? "soal mengurutkan tanpa butir (baris 1., 2., … di bawah soal), padahal perlu "
                                     "sedikitnya dua butir"
                                   : "soal mengurutkan hanya punya satu butir, padahal perlu sedikitnya dua");
  } else if (d.type == "matching" && d.options.size() < 2) {
    warn(d.line, "soal menjodohkan hanya punya satu baris pasangan (kiri :: kanan), padahal perlu sedikitnya dua");
  }
  return out;
}

// Question 0 marks a warning about the whole document: "Baris 7: ..." when it has a line, and
// "Dokumen: ..." otherwise. Any other warning reads like "Soal 3 (baris 12): ...", with the part
// named first when it is set.
std::string WarningSentence(const LineWarning& w) {
  if (w.question == 0) return (w.line > 0 ? "Baris " + std::to_string(w.line) + ": " : "Dokumen: ") + w.text;
  const std::string part = w.part.empty() ? std::string() : "bagian " + Quoted(w.part) + ", ";
  return "Soal " + std::to_string(w.question) + " (" + part + "baris " + std::to_string(w.line) + "): " + w.text;
}

// The line is tested in the form PlainLine gives it, and only a key label followed by a value
// counts.
bool IsKeyLine(std::string_view text) { return KeyLineWithValue(PlainLine(text)); }

std::string QuotedText(std::string_view html) { return Quoted(PlainLine(html)); }

// Besides a key line with a value, weight, difficulty and type label lines also count.
bool IsValueLabelLine(std::string_view text) {
  const std::string plain = PlainLine(text);
  return KeyLineWithValue(plain) || kWeight.Contains(plain) || kDifficulty.Contains(plain) || kTypeLine.Contains(plain);
}

}  // namespace word
