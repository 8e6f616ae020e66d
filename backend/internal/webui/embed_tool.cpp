// zv_embed <dist folder> <output folder>
//
// A build tool (not part of the server): turns the built client into
//   <out>/webui_files.cpp  the file table, its data pulled in with .incbin
//   <out>/blobs/N, N.gz, N.br  each file and its gzip / brotli forms
// The compressed forms are made once here, at build time, for text-like files
// where they save at least a tenth. The server sends them as they are stored.
//
// A signature of names, sizes and times skips all work when nothing changed,
// and every output is rewritten only when its content differs, so an
// unchanged client costs no recompilation.

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#ifdef ZV_HAVE_BROTLI
#include <brotli/encode.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes content unless the file already holds exactly it.
void WriteIfDifferent(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec) && fs::file_size(p, ec) == content.size() && ReadFile(p) == content) return;
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// gzip at the best level, with a zero time stamp so that builds repeat.
std::string Gzip(const std::string& in) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

std::string Brotli(const std::string& in, bool text) {
#ifdef ZV_HAVE_BROTLI
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 1024, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli");
  out.resize(n);
  return out;
#else
  (void)in;
  (void)text;
  return "";
#endif
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Text-like formats compress well; images, fonts (woff2 is already brotli)
// and archives do not.
bool Compressible(const std::string& rel, bool* text) {
  std::string ext = Lower(fs::path(rel).extension().string());
  static const char* kText[] = {".html", ".htm", ".css", ".js", ".mjs", ".json", ".map", ".svg", ".txt", ".xml"};
  static const char* kOther[] = {".ico", ".ttf", ".otf", ".eot", ".wasm", ".bmp"};
  for (const char* e : kText)
    if (ext == e) return *text = true;
  *text = false;
  for (const char* e : kOther)
    if (ext == e) return true;
  return false;
}

// A C string literal of s.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zv_embed <dist> <out>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out = fs::absolute(argv[2]);
  const fs::path blobs = out / "blobs";
  const fs::path cpp = out / "webui_files.cpp";
  const fs::path sig_path = out / "webui_files.sig";
  fs::create_directories(blobs);

  std::vector<std::string> files;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) files.push_back(fs::relative(it->path(), dist).generic_string());
    }
  }
  std::sort(files.begin(), files.end());

  std::string sig = "v2\n";
#ifdef ZV_HAVE_BROTLI
  sig += "brotli\n";
#endif
  for (const auto& rel : files) {
    struct stat st {};
    ::stat((dist / rel).c_str(), &st);
    sig += rel + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  if (fs::exists(cpp, ec) && fs::exists(sig_path, ec) && ReadFile(sig_path) == sig) return 0;

  std::string asm_text, decls, table;
  std::size_t index = 0;
  for (const auto& rel : files) {
    const std::string data = ReadFile(dist / rel);
    const std::string etag = Sha256Hex(data).substr(0, 20);
    const std::string base = std::to_string(index);
    WriteIfDifferent(blobs / base, data);

    std::string gz, br;
    bool text = false;
    if (Compressible(rel, &text) && data.size() >= 256) {
      gz = Gzip(data);
      if (gz.size() * 10 > data.size() * 9) gz.clear();
      br = Brotli(data, text);
      if (br.size() * 10 > data.size() * 9) br.clear();
    }

    auto blob = [&](const std::string& suffix, const std::string& bytes) {
      const std::string sym = "zv_webui_" + base + suffix;
      const fs::path file = blobs / (base + (suffix.empty() ? "" : "." + suffix.substr(1)));
      if (!suffix.empty()) WriteIfDifferent(file, bytes);
      asm_text += "\".globl " + sym + "\\n.hidden " + sym + "\\n.balign 16\\n" + sym + ":\\n.incbin \\\"" +
                  file.string() + "\\\"\\n.byte 0\\n\"\n";
      decls += "extern \"C\" const unsigned char " + sym + "[];\n";
      return sym;
    };
    const std::string raw_sym = blob("", data);
    std::string row = "  {" + Quoted(rel) + ", " + raw_sym + ", " + std::to_string(data.size()) + ", " +
                      Quoted("\"" + etag + "\"") + ", ";
    if (!gz.empty()) {
      row += blob("_gz", gz) + ", " + std::to_string(gz.size()) + ", " + Quoted("\"" + etag + "-gzip\"") + ", ";
    } else {
      row += "nullptr, 0, nullptr, ";
    }
    if (!br.empty()) {
      row += blob("_br", br) + ", " + std::to_string(br.size()) + ", " + Quoted("\"" + etag + "-br\"") + "},\n";
    } else {
      row += "nullptr, 0, nullptr},\n";
    }
    table += row;
    ++index;
  }

  std::string body = "// Generated from web/dist by zv_embed. Do not edit.\n#include \"internal/webui/webui.h\"\n";
  if (!asm_text.empty()) {
    body += "__asm__(\".pushsection .rodata.zv_webui,\\\"a\\\"\\n\"\n" + asm_text + "\".popsection\\n\");\n";
  }
  body += decls;
  body += "namespace webui {\n";
  if (index == 0) {
    body +=
        "const EmbeddedFile kFiles[] = {{nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr}};\n"
        "const std::size_t kFileCount = 0;\n";
  } else {
    body += "const EmbeddedFile kFiles[] = {\n" + table +
            "};\nconst std::size_t kFileCount = " + std::to_string(index) + ";\n";
  }
  body += "}  // namespace webui\n";
  WriteIfDifferent(cpp, body);
  WriteIfDifferent(sig_path, sig);
  return 0;
}
