// The fake language-model provider as a program of its own, for the browser
// tests and for trying the AI screens without a provider:
//
//   fake_ai_provider --port-file PATH [--fixtures DIR]
//
// Serves the five providers' formats on a free loopback port (written to the
// port file) until SIGTERM or SIGINT. A model code "fixture-NAME" answers with
// the text of DIR/NAME.txt; the other codes behave as in the test support
// (fail-500, afford-N, break-N, slow-MS, or a short answer).

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fake_ai.h"

int main(int argc, char** argv) {
  std::string port_file, fixtures;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port-file") port_file = argv[i + 1];
    if (flag == "--fixtures") fixtures = argv[i + 1];
  }
  if (port_file.empty()) {
    std::fprintf(stderr, "usage: fake_ai_provider --port-file PATH [--fixtures DIR]\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  testsupport::FakeAiProvider fake([fixtures](const testsupport::FakeAiRequest& r) {
    testsupport::FakeAiReply reply;
    if (r.model.rfind("fixture-", 0) == 0 && r.model.find('/') == std::string::npos &&
        r.model.find("..") == std::string::npos) {
      std::ifstream in(fixtures + "/" + r.model.substr(8) + ".txt");
      if (!in) return testsupport::FakeAiReply{404, "", 0, {}, R"({"error":"no such fixture"})"};
      std::stringstream text;
      text << in.rdbuf();
      reply.content = text.str();
      return reply;
    }
    reply.content = "Jawaban dari model " + r.model;
    return reply;
  });
  {
    std::ofstream out(port_file);
    out << fake.base_url().substr(fake.base_url().rfind(':') + 1) << "\n";
  }
  int sig = 0;
  sigwait(&signals, &sig);
  return 0;
}
