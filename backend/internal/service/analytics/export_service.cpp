#include "internal/service/analytics/export_service.h"

#include <cstdio>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/analytics/analysis_service.h"
#include "internal/service/analytics/result_service.h"
#include "internal/service/errors.h"
#include "internal/utils/text/text.h"
#include "internal/utils/xlsx/workbook.h"

namespace analytics {

namespace {

std::string Printf(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

xlsx::StyleSpec Spec(bool bold, std::optional<double> size, std::optional<std::uint32_t> color,
                     std::optional<std::uint32_t> fill, std::optional<xlsx::Align> align, bool vcenter,
                     std::optional<std::uint32_t> border, bool wrap = false) {
  xlsx::StyleSpec s;
  s.bold = bold;
  if (size) {
    s.size = *size;
  } else {
    s.default_size = true;
  }
  if (color) {
    s.color = *color;
  } else {
    s.default_color = true;
  }
  s.fill = fill;
  s.align = align;
  s.vcenter = vcenter;
  s.border = border;
  s.wrap = wrap;
  return s;
}

// Tags removed, four entities decoded, trimmed, cut to 85 bytes with "...".
std::string CleanPreview(const std::string& preview) {
  std::string out;
  out.reserve(preview.size());
  std::size_t i = 0;
  while (i < preview.size()) {
    if (preview[i] == '<') {
      const auto close = preview.find('>', i + 1);
      if (close == std::string::npos) {
        out.append(preview, i, std::string::npos);  // no tag without its ">"
        break;
      }
      i = close + 1;
      continue;
    }
    out.push_back(preview[i++]);
  }
  auto replace_all = [&](const std::string& from, const std::string& to) {
    std::string r;
    std::size_t pos = 0;
    for (std::size_t f; (f = out.find(from, pos)) != std::string::npos; pos = f + from.size()) {
      r.append(out, pos, f - pos);
      r += to;
    }
    r.append(out, pos, std::string::npos);
    out.swap(r);
  };
  replace_all("&nbsp;", " ");
  replace_all("&amp;", "&");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  out = text::Trim(out);
  if (out.size() > 85) return xlsx::CutBytes(out, 85) + "...";
  return out;
}

std::string TypeLabel(const std::string& type) {
  const std::string t = text::AsciiLower(type);
  if (t == "essay") return "Uraian / Essay";
  if (t == "sorting") return "Mengurutkan";
  if (t == "matching") return "Menjodohkan (JD)";
  if (t == "true_false") return "Benar / Salah (SBK)";
  if (t == "short_answer") return "Isian Singkat";
  if (t == "agree_disagree") return "Setuju / Tidak (SBK)";
  if (t == "multiple_choice") return "Pilihan Ganda (PG)";
  if (t == "weighted_choice") return "Pilihan Berbobot";
  if (t == "complex_multiple_choice") return "PG Kompleks (PGX)";
  return text::AsciiUpper(type);
}

}  // namespace

std::string SanitizeSheetName(const std::string& name) {
  std::string out = xlsx::ValidUtf8(name);
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '/' || ch == '*' || ch == '?' || ch == ':' || ch == '[' || ch == ']') {
      ch = '_';
    } else if (b < 0x20 || b == 0x7F) {
      ch = ' ';
    }
  }
  return xlsx::CutBytes(out, 30);
}

std::string WorkbookDisposition(const std::string& file_name) {
  std::string name = xlsx::ValidUtf8(file_name);
  bool extended = false;
  for (char& ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) ch = ' ';
    if (b >= 0x80 || ch == ';') extended = true;
  }
  std::string out = "attachment; filename=" + name;
  if (extended) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    for (char ch : name) {
      const auto b = static_cast<unsigned char>(ch);
      if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' || b == '.' ||
          b == '_' || b == '~') {
        encoded.push_back(ch);
      } else {
        encoded.push_back('%');
        encoded.push_back(kHex[b >> 4]);
        encoded.push_back(kHex[b & 15]);
      }
    }
    out += "; filename*=UTF-8''" + encoded;
  }
  return out;
}

ExportService::ExportService(std::shared_ptr<database::DB> db, std::shared_ptr<AnalysisService> analysis,
                             model::Clock clock)
    : db_(std::move(db)), analysis_(std::move(analysis)), clock_(std::move(clock)) {}

Workbook ExportService::ExportItemAnalysisExcel(const Caller& caller, std::uint64_t schedule_id) {
  const std::string title = db_->Run([&](pqxx::transaction_base& tx) {
    auto s = repository::schedule::FindSchedule(tx, schedule_id);
    if (!s || !ReachesSchedule(tx, caller, schedule_id)) throw service::NotFound(kRecordNotFound);
    return s->title;
  });
  const ScheduleAnalysisResult r = analysis_->GenerateItemAnalysis(caller, schedule_id);
  return Workbook{WriteItemAnalysisWorkbook(title, r), "ANALISIS_BUTIR_" + SanitizeSheetName(title) + ".xlsx"};
}

std::string WriteItemAnalysisWorkbook(const std::string& title, const ScheduleAnalysisResult& r) {
  using xlsx::Align;
  constexpr std::uint32_t kBody = 0xE2E8F0;
  xlsx::Builder b(xlsx::Kind::kFree, "Analisis Butir Soal");
  const auto header = b.AddStyle(Spec(true, 10, 0xFFFFFF, 0x0F766E, Align::kCenter, true, 0xCBD5E1, true));
  const auto title_style = b.AddStyle(Spec(true, 14, 0x0F172A, std::nullopt, std::nullopt, false, std::nullopt));
  const auto subtitle = b.AddStyle(Spec(false, 10, 0x475569, std::nullopt, std::nullopt, false, std::nullopt));
  const auto summary = b.AddStyle(Spec(true, 10, 0x0F766E, 0xF0FDFA, std::nullopt, true, 0x99F6E4));
  const auto data = b.AddStyle(Spec(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, kBody));
  const auto centred = b.AddStyle(Spec(false, std::nullopt, std::nullopt, std::nullopt, Align::kCenter, true, kBody));
  const auto good = b.AddStyle(Spec(true, 9, 0x15803D, 0xDCFCE7, Align::kCenter, true, kBody));
  const auto fair = b.AddStyle(Spec(true, 9, 0x854D0E, 0xFEF9C3, Align::kCenter, true, kBody));
  const auto poor = b.AddStyle(Spec(true, 9, 0xB91C1C, 0xFEE2E2, Align::kCenter, true, kBody));
  const auto key = b.AddStyle(Spec(true, 9, 0x854D0E, 0xFEF08A, Align::kCenter, true, kBody));
  const auto weak = b.AddStyle(Spec(false, 9, 0x9A3412, 0xFFEDD5, Align::kCenter, true, kBody));

  const auto& st = r.stats;
  b.WriteText(0, 0, "ANALISIS BUTIR SOAL & DAYA PEMBEDA PSIKOMETRIK", title_style);
  std::string line2 = "Jadwal Ujian: " + title;
  if (!r.metadata.subject_name.empty()) line2 += " | Mata Pelajaran: " + r.metadata.subject_name;
  b.WriteText(1, 0, line2, subtitle);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "Peserta Selesai: %lld Siswa | Nilai Rata-rata: %.2f | Skor Maks: %.1f | Skor Min: %.1f",
                static_cast<long long>(st.total_participants), st.avg_score, st.max_score, st.min_score);
  b.WriteText(2, 0, buf, subtitle);
  std::snprintf(buf, sizeof buf,
                "\xF0\x9F\x93\x8A REKAPITULASI: Total Soal: %lld Butir | \xE2\x9C\x85 Diterima Baik: %lld | "
                "\xE2\x9A\xA0\xEF\xB8\x8F Perlu Revisi: %lld | \xE2\x9D\x8C Ditolak/Cacat: %lld | Distribusi: "
                "Mudah (%lld), Sedang (%lld), Sukar (%lld)",
                static_cast<long long>(st.total_questions), static_cast<long long>(st.accepted_count),
                static_cast<long long>(st.revised_count), static_cast<long long>(st.rejected_count),
                static_cast<long long>(st.easy_count), static_cast<long long>(st.medium_count),
                static_cast<long long>(st.hard_count));
  b.MergeText(3, 0, 3, 13, buf, summary);
  b.SetRowHeight(3, 24);

  const char* const headers[] = {"No",
                                 "Tipe Soal",
                                 "Cuplikan Soal",
                                 "Jml Benar",
                                 "Indeks Kesukaran (P)",
                                 "Kategori Kesukaran",
                                 "Daya Pembeda (D)",
                                 "Kategori Daya Beda",
                                 "Rekomendasi Butir",
                                 "Opsi A (%)",
                                 "Opsi B (%)",
                                 "Opsi C (%)",
                                 "Opsi D (%)",
                                 "Opsi E (%)"};
  const double widths[] = {6, 22, 48, 13, 18, 16, 18, 18, 24, 14, 14, 14, 14, 14};
  for (int c = 0; c < 14; ++c) {
    b.WriteText(5, c, headers[c], header);
    b.SetColumnWidth(c, widths[c]);
  }
  b.SetRowHeight(5, 26);

  int row = 6;
  for (std::size_t i = 0; i < r.items.size(); ++i, ++row) {
    const auto& it = r.items[i];
    b.WriteNumber(row, 0, static_cast<double>(i + 1), centred);
    b.WriteText(row, 1, TypeLabel(it.type), data);
    b.WriteText(row, 2, CleanPreview(it.preview), data);
    b.WriteText(row, 3, std::to_string(it.correct_count) + "/" + std::to_string(st.total_participants), centred);
    b.WriteText(row, 4, Printf("%.2f", it.difficulty_index), centred);
    b.WriteText(row, 5, it.difficulty_label, centred);
    const auto disc = it.discrimination_index >= 0.3 ? good : it.discrimination_index >= 0.2 ? fair : poor;
    b.WriteText(row, 6, Printf("%.2f", it.discrimination_index), disc);
    b.WriteText(row, 7, it.discrimination_label, disc);
    b.WriteText(row, 8, it.recommendation, disc);
    if (!it.options.empty()) {
      for (int k = 0; k < 5; ++k) {
        if (k >= static_cast<int>(it.options.size())) {
          b.WriteText(row, 9 + k, "-", centred);
          continue;
        }
        const auto& o = it.options[k];
        if (o.is_correct) {
          b.WriteText(row, 9 + k, Printf("%.1f%%", o.percentage) + " \xF0\x9F\x94\x91", key);
        } else if (st.total_participants >= 10 && o.percentage < 5) {
          b.WriteText(row, 9 + k, Printf("%.1f%%", o.percentage) + " \xE2\x9A\xA0\xEF\xB8\x8F", weak);
        } else {
          b.WriteText(row, 9 + k, Printf("%.1f%%", o.percentage), centred);
        }
      }
    } else if (it.score_distribution) {
      const auto& d = *it.score_distribution;
      b.WriteText(row, 9, "Sempurna: " + std::to_string(d.full_score_count), centred);
      b.WriteText(row, 10, "Parsial: " + std::to_string(d.partial_score_count), centred);
      b.WriteText(row, 11, "Nol: " + std::to_string(d.zero_score_count), centred);
      b.WriteText(row, 12, Printf("Rerata: %.1f", d.average_score), centred);
      b.WriteText(row, 13, Printf("Bobot: %.1f", it.weight), centred);
    } else {
      for (int k = 0; k < 5; ++k) b.WriteText(row, 9 + k, "-", centred);
    }
    b.SetRowHeight(row, 22);
  }
  return b.Finish();
}

}  // namespace analytics
