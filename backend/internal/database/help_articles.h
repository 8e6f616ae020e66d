#pragma once
// The built-in help articles of the assistant (Indonesian Markdown). The
// seeding keeps them in ai_knowledge_bases, matched by title.

#include <string>
#include <vector>

namespace database {

struct HelpArticle {
  std::string category;
  std::string title;
  std::string content;
  std::string keywords;   // search words separated by blanks
  std::string page_tags;  // page tags separated by commas
};

// Articles 1 to 11: master data and question banks.
std::vector<HelpArticle> getMasterDataKnowledge();
// Articles 12 to 19: exam schedules, sessions and monitoring.
std::vector<HelpArticle> getExamCbtKnowledge();
// Articles 20 to 29: analytics, AI features and settings.
std::vector<HelpArticle> getAnalyticsAiSettingsKnowledge();
// Articles 30 to 37: troubleshooting.
std::vector<HelpArticle> getTroubleshootingKnowledge();

// All 37 articles in list order.
std::vector<HelpArticle> BuiltinHelpArticles();

}  // namespace database
