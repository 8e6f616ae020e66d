#pragma once
// The knowledge base of the assistant (/api/admin/ai/knowledge). Staff read
// it; only administrators write it, since every article reaches the prompt of
// every staff member's assistant. Answers are small objects with "status"
// and "data" or "message", the failures' texts as they stand.

#include <memory>

#include "internal/httpx/http.h"

namespace ai {
class KnowledgeService;
}

namespace handler::ai_admin {

class KnowledgeHandler {
 public:
  explicit KnowledgeHandler(std::shared_ptr<::ai::KnowledgeService> svc);

  void List(httpx::Context& c);
  void GetByID(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);

 private:
  std::shared_ptr<::ai::KnowledgeService> svc_;
};

}  // namespace handler::ai_admin
