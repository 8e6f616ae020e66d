// The ceiling of the HTTP engine: a minimal RESTinio server that answers every
// request with one fixed 319-byte JSON, on the same io-thread setup as the
// real server. Two variants:
//   A  answers on its io threads (what RESTinio alone can do);
//   B  hops to an asio::thread_pool first and answers from there, as the real
//      server does with every request.
// Usage: bench_http_ceiling <port> <A|B> [io_threads=2] [workers=25]
// Stops on SIGINT or SIGTERM.

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <iostream>
#include <restinio/all.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_http_ceiling <port> <A|B> [io_threads] [workers]\n";
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const bool hop = std::string(argv[2]) == "B";
  const int io_threads = argc > 3 ? std::atoi(argv[3]) : 2;
  const int workers = argc > 4 ? std::atoi(argv[4]) : 25;

  std::string body =
      R"({"status":"success","message":"Ceiling answer","data":{"app_name":"ZV-Quvela","cbt_primary_color":"#0284c7",)"
      R"("cbt_blur_limit":"3","cbt_token_life":"15","enable_live_score":"1","app_footer_copyright":"ZV-Quvela",)"
      R"("cbt_block_mobile":"0","cbt_exam_rules_text":"Kerjakan dengan jujur.","padding":"")";
  while (body.size() < 317) body.push_back('x');
  body += "\"}}";

  asio::thread_pool pool(static_cast<std::size_t>(workers));
  auto answer = [body](const restinio::request_handle_t& req) {
    req->create_response()
        .append_header(restinio::http_field::content_type, "application/json; charset=utf-8")
        .set_body(body)
        .done();
  };
  try {
    restinio::run(restinio::on_thread_pool<restinio::default_traits_t>(static_cast<std::size_t>(io_threads))
                      .port(port)
                      .address("127.0.0.1")
                      .request_handler([&](restinio::request_handle_t req) {
                        if (hop) {
                          asio::post(pool, [req = std::move(req), &answer] { answer(req); });
                        } else {
                          answer(req);
                        }
                        return restinio::request_accepted();
                      }));
  } catch (const std::exception& e) {
    std::cerr << "ceiling: " << e.what() << "\n";
    return 1;
  }
  pool.stop();
  pool.join();
  return 0;
}
