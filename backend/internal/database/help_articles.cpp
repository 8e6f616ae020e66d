/*
 * Concatenates the four article groups, in order master data, exam, analytics and troubleshooting,
 * into one list for the seeding.
 */
#include "internal/database/help_articles.h"

namespace database {

std::vector<HelpArticle> BuiltinHelpArticles() {
  std::vector<HelpArticle> all;
  for (auto group : {getMasterDataKnowledge(), getExamCbtKnowledge(), getAnalyticsAiSettingsKnowledge(),
                     getTroubleshootingKnowledge()}) {
    for (auto& a : group) all.push_back(std::move(a));
  }
  return all;
}

}  // namespace database
