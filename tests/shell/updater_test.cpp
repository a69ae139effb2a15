// The updater: signatures made per run with minisign, manifests, versions, downloads from a
// loopback server, the install's file replacement, and a restart after a rename.

#include "shell/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "config/app_config.h"
#include "config/minisign_key.h"
#include "engine/library_pair.h"
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "fixtures/command_output.h"
#include "fixtures/held_child.h"
#include "fixtures/report_pdf.h"
#include "pdf/chain_support.h"
#include "server/raw_socket_server.h"
#include "server/server_config.h"
#include "shell/backend.h"
#include "shell/shell_core.h"
#include "shell/updater_service.h"
#include "util/crypto.h"
#include "util/temporary_files.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;
using testing::RawScript;
using testing::RawSocketServer;

// Reads in binary mode so the bytes compare exactly. A path that cannot be opened gives an empty
// string rather than an error, so a missing file shows up only when a caller compares the result
// with content it expects.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates a file that is already there and writes it in place, so such a file keeps its
// permission bits. A new file gets the default mode without an execute bit, which is why callers
// that want to run the result set the permissions themselves.
void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// A scratch folder that lives as long as the object. The destructor removes the whole tree, also
// when an ASSERT leaves the test early; a copy would own the same folder and remove it a second
// time, so objects of this type are not to be copied.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "sealbook-updater-XXXXXX").string();
    // mkdtemp writes the unique suffix over the six X characters inside `t` and returns a pointer
    // into that same buffer. The assignment copies the text into `path` before `t` goes out of
    // scope.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // The overload with an error code reports failure through `ec` instead of throwing, since an
    // exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A key pair made for this run, and signing with it through the minisign tool.
class Signer {
 public:
  // -G makes a new pair and -W leaves the secret key without a password. Input comes from
  // /dev/null so the tool cannot sit waiting at a prompt, and a tool that is missing or fails is
  // recorded as a test failure together with the command line.
  Signer() {
    std::string cmd = "minisign -G -W -p '" + (dir_.path / "k.pub").string() + "' -s '" +
                      (dir_.path / "k.sec").string() + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The whole text of the .pub file, its comment line included, is wrapped in base64 once more,
    // because that is the form the configured public key is parsed from.
    pub_b64_ = crypto::base64_encode(read_file(dir_.path / "k.pub"));
    auto key = config::parse_minisign_public_key(pub_b64_);
    EXPECT_TRUE(key.has_value());
    if (key) key_ = *key;
  }
  const crypto::MinisignKey& key() const { return key_; }
  const std::string& public_key_base64() const { return pub_b64_; }

  // The text of the .minisig file for `data`.
  std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) {
    // The counter gives each message a file of its own, m1, m2 and so on, with the signature
    // beside it as m1.sig. Signatures made earlier in the run are therefore not overwritten.
    fs::path file = dir_.path / ("m" + std::to_string(++count_));
    write_file(file, data);
    // -l selects the legacy format, which signs the data itself rather than a hash of it; -x names
    // the signature file and -t sets the trusted comment. `trusted` lands inside single quotes in
    // a shell command, so it must not contain a single quote itself.
    std::string cmd = "minisign -S" + std::string(legacy ? " -l" : "") + " -s '" +
                      (dir_.path / "k.sec").string() + "' -m '" + file.string() + "' -x '" +
                      file.string() + ".sig' -t '" + trusted + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(file.string() + ".sig");
  }

 private:
  TempDir dir_;
  std::string pub_b64_;
  crypto::MinisignKey key_{};
  int count_ = 0;
};

// A function-local static: the key pair is made at the first call and then shared by the tests in
// the process. A signature made in one place thus verifies against the key handed to a service
// elsewhere, and the key folder goes when the process exits normally.
Signer& signer() {
  static Signer s;
  return s;
}
// A second, independent pair, used where a well-formed signature has to be checked against a key
// that did not make it.
Signer& other_signer() {
  static Signer s;
  return s;
}

// Replaces the text of line `index` (0-based) of a .minisig file.
std::string with_line(const std::string& sig, size_t index, const std::string& line) {
  // A .minisig file has four lines: the untrusted comment, the file signature, the trusted comment
  // and the signature over that comment. Tests replace index 1 or 2. An index past the last line
  // throws from at(), and the rebuilt text ends each line with a newline.
  std::vector<std::string> lines;
  std::stringstream in(sig);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Checks two stages apart from each other. Text that is not a signature file must fail to parse,
// while a well-formed one must parse and then give a particular verdict, so a changed package, a
// foreign key and an edited trusted comment stay distinguishable to the caller.
TEST(MinisignSignatures, ChecksKeyFileAndTrustedComment) {
  const std::string package = "package bytes\n" + std::string(1000, 'x');
  const std::string sig = signer().sign(package, "version:0.6.7");
  const std::string legacy = signer().sign(package, "timestamp:1 version:0.6.7", true);
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const crypto::MinisignKey* key;
    std::optional<crypto::MinisignCheck> want;  // nullopt: the file does not parse
  };
  // The signature line decodes to two algorithm bytes, a key id and the signature. Changing the
  // second byte from 'D' to 'd' claims that the file was signed directly although its hash was, so
  // verification fails; 'X' names no known algorithm and fails at parsing. The key id is
  // untouched, so neither case can end as OtherKey.
  auto recode_algorithm = [&](const std::string& s, char second) {
    std::stringstream in(s);
    std::string l0, l1;
    std::getline(in, l0);
    std::getline(in, l1);
    auto raw = crypto::base64_decode(l1);
    (*raw)[1] = second;
    return with_line(s, 1, crypto::base64_encode(*raw));
  };
  // With an edited trusted comment the signature over the package still matches, so the expected
  // verdict is BadTrustedComment and not BadSignature. The cases with nullopt break the file's
  // structure: a missing prefix, a signature line that is too short, an unknown algorithm, or no
  // text.
  const Case cases[] = {
      {"prehashed", sig, package, &signer().key(), crypto::MinisignCheck::Valid},
      {"legacy", legacy, package, &signer().key(), crypto::MinisignCheck::Valid},
      {"another key", sig, package, &other_signer().key(), crypto::MinisignCheck::OtherKey},
      {"changed file", sig, package + "!", &signer().key(), crypto::MinisignCheck::BadSignature},
      {"truncated file", sig, package.substr(0, 500), &signer().key(),
       crypto::MinisignCheck::BadSignature},
      {"legacy, changed file", legacy, "x" + package, &signer().key(),
       crypto::MinisignCheck::BadSignature},
      {"edited trusted comment", with_line(sig, 2, "trusted comment: version:9.9.9"), package,
       &signer().key(), crypto::MinisignCheck::BadTrustedComment},
      {"prehashed marked legacy", recode_algorithm(sig, 'd'), package, &signer().key(),
       crypto::MinisignCheck::BadSignature},
      {"unknown algorithm", recode_algorithm(sig, 'X'), package, &signer().key(), std::nullopt},
      {"no trusted comment line", with_line(sig, 2, "comment: version:0.6.7"), package,
       &signer().key(), std::nullopt},
      {"short signature line", with_line(sig, 1, "RUT9"), package, &signer().key(), std::nullopt},
      {"empty", "", package, &signer().key(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = crypto::parse_minisign_signature(c.signature);
    // Parsing must succeed exactly when a verdict is expected. The assertion also guards the
    // dereference of `c.want` below: once past the `continue`, both optionals hold a value.
    ASSERT_EQ(parsed.has_value(), c.want.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(crypto::minisign_verify(*c.key, *parsed, c.data), *c.want) << c.name;
  }
}

TEST(MinisignSignatures, PackageMustNameTheManifestVersion) {
  const std::string package = "pkg";
  struct Case {
    std::string trusted;
    std::string version;
    bool ok;
  };
  const Case cases[] = {
      {"version:0.6.7", "0.6.7", true},
      {"timestamp:1 version:0.6.7 file:x", "0.6.7", true},
      {"version:0.6.6", "0.6.7", false},  // an older package offered as newer
      {"version:0.6.70", "0.6.7", false},
      {"file:version:0.6.7", "0.6.7", false},
      {"timestamp:1", "0.6.7", false},
  };
  for (const auto& c : cases) {
    auto sig = crypto::parse_minisign_signature(signer().sign(package, c.trusted));
    ASSERT_TRUE(sig) << c.trusted;
    EXPECT_EQ(verify_update_package(signer().key(), *sig, c.version, package).ok(), c.ok)
        << c.trusted;
  }
  // No valid key in the build: nothing verifies.
  EXPECT_FALSE(config::parse_minisign_public_key(config::app_config().updater.pubkey));
}

// compare_semver must return exactly -1, 0 or 1. Numeric parts compare as numbers, so 0.6.10 is
// above 0.6.9 and alpha.2 below alpha.10, where a text comparison would say the opposite. A
// pre-release ranks below its release, a numeric identifier below an alphabetic one, and build
// metadata after '+' does not count.
TEST(UpdateVersions, ComparesBySemverPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"0.6.7", "0.6.6", 1},          {"0.6.6", "0.6.6", 0},
      {"0.6.10", "0.6.9", 1},         {"1.0.0", "0.99.99", 1},
      {"0.6.7-beta.1", "0.6.6", 1},   {"0.6.6-rc.1", "0.6.6", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1}, {"0.6.6+build.5", "0.6.6", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.want) << c.a << " vs " << c.b;
  }
  // Parsing is strict: three numeric parts, no "v" prefix or leading space, no leading zeros in a
  // number, and no empty identifier after '-' or '+' or between dots.
  for (const char* bad : {"", "0.6", "0.6.6.1", "v0.6.7", "01.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.x", "1.2.3+", "1.2.3-a..b", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// Puts braces around field text that is passed in raw. Callers write the quotes and commas
// themselves, which lets them give a field the wrong JSON type, such as a number for the version.
std::string manifest_json(const std::string& fields) {
  return "{" + fields + "}";
}

// Parsing checks the form of the signature, not whether it belongs to a package, since no package
// exists at this point. "pkg" is signed merely to obtain well-formed text, which the manifest
// carries as base64 of the complete .minisig file.
TEST(UpdateManifests, ReadsOurFormatAndRefusesTheRest) {
  const std::string sig64 = crypto::base64_encode(signer().sign("pkg", "version:0.6.7"));
  const std::string good_sig = "\"signature\":\"" + sig64 + "\"";
  struct Case {
    const char* name;
    std::string body;
    bool loopback;
    bool ok;
  };
  // The first flag permits plain http, and then for a loopback host alone; file and ftp addresses
  // stay refused with it set. In the user-info case the text before '@' is not the host, so the
  // address really leads off the machine. The oversized case holds 70000 characters of notes
  // against a limit of 65536 bytes.
  const Case cases[] = {
      {"full", manifest_json("\"version\":\"0.6.7\",\"notes\":\"n\",\"pub_date\":\"2026-12-01T10:00:00Z\",\"url\":\"https://h/p.tar.gz\"," + good_sig), false, true},
      {"minimal", manifest_json("\"version\":\"0.6.7\",\"url\":\"https://h/p\"," + good_sig), false, true},
      {"null notes", manifest_json("\"version\":\"0.6.7\",\"notes\":null,\"url\":\"https://h/p\"," + good_sig), false, true},
      {"offset date", manifest_json("\"version\":\"0.6.7\",\"pub_date\":\"2026-12-01T10:00:00.5+01:00\",\"url\":\"https://h/p\"," + good_sig), false, true},
      {"loopback http allowed", manifest_json("\"version\":\"0.6.7\",\"url\":\"http://127.0.0.1:9/p\"," + good_sig), true, true},
      {"not JSON", "<html>", false, false},
      {"array", "[]", false, false},
      {"version not semver", manifest_json("\"version\":\"v0.6.7\",\"url\":\"https://h/p\"," + good_sig), false, false},
      {"version a number", manifest_json("\"version\":7,\"url\":\"https://h/p\"," + good_sig), false, false},
      {"file url", manifest_json("\"version\":\"0.6.7\",\"url\":\"file:///etc/passwd\"," + good_sig), true, false},
      {"ftp url", manifest_json("\"version\":\"0.6.7\",\"url\":\"ftp://h/p\"," + good_sig), true, false},
      {"http off loopback", manifest_json("\"version\":\"0.6.7\",\"url\":\"http://example.com/p\"," + good_sig), true, false},
      {"http loopback, not allowed", manifest_json("\"version\":\"0.6.7\",\"url\":\"http://127.0.0.1/p\"," + good_sig), false, false},
      {"loopback as user info", manifest_json("\"version\":\"0.6.7\",\"url\":\"http://127.0.0.1@evil.example/p\"," + good_sig), true, false},
      {"no url", manifest_json("\"version\":\"0.6.7\"," + good_sig), false, false},
      {"no signature", manifest_json("\"version\":\"0.6.7\",\"url\":\"https://h/p\""), false, false},
      {"empty signature", manifest_json("\"version\":\"0.6.7\",\"url\":\"https://h/p\",\"signature\":\"\""), false, false},
      {"signature not base64", manifest_json("\"version\":\"0.6.7\",\"url\":\"https://h/p\",\"signature\":\"***\""), false, false},
      {"signature not minisign", manifest_json("\"version\":\"0.6.7\",\"url\":\"https://h/p\",\"signature\":\"" + crypto::base64_encode("hello") + "\""), false, false},
      {"notes a number", manifest_json("\"version\":\"0.6.7\",\"notes\":1,\"url\":\"https://h/p\"," + good_sig), false, false},
      {"bad date", manifest_json("\"version\":\"0.6.7\",\"pub_date\":\"yesterday\",\"url\":\"https://h/p\"," + good_sig), false, false},
      {"over 64 KiB", manifest_json("\"version\":\"0.6.7\",\"notes\":\"" + std::string(70000, 'n') + "\",\"url\":\"https://h/p\"," + good_sig), false, false},
  };
  for (const auto& c : cases) {
    auto m = parse_update_manifest(c.body, c.loopback);
    EXPECT_EQ(m.ok(), c.ok) << c.name << (m.ok() ? "" : ": " + m.error().message());
  }
  // Parses the first table entry again to look at the values themselves, so the full manifest with
  // notes and a date has to stay at index 0.
  auto m = parse_update_manifest(cases[0].body, false);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->version, "0.6.7");
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_TRUE(m->signature.is_prehashed);
}

// ---- the service against a loopback server ----

// Runs the service with a main queue drained by the test thread.
class ServiceHarness {
 public:
  // The service's event callback posts to the queue instead of appending directly, so `events_` is
  // changed when the test thread drains the queue. The queue's wake-up function is empty because
  // call() polls. `service_` is declared last and is therefore destroyed first, while the queue
  // and the event list it uses still exist.
  explicit ServiceHarness(UpdaterSettings settings)
      : queue_(std::make_shared<MainQueue>([] {})),
        service_(std::move(settings), queue_, [this](const std::string& event, const Json& p) {
          queue_->post([this, event, p] { events_.push_back({event, p}); });
        }) {}

  // Calls one operation and waits (up to 30 s) for its answer.
  IpcResponse call(void (UpdaterService::*op)(const Payload&, UpdaterService::Reply),
                   Json args) {
    std::optional<IpcResponse> answer;
    (service_.*op)(Payload(std::move(args)), [&](IpcResponse r) { answer = std::move(r); });
    // The test thread plays the application's main loop: it runs what has been queued, sleeps 2 ms
    // and looks again until the answer is set. The limit of 30 seconds turns an operation that
    // never answers into a test failure instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      queue_->run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more drain after the loop, for events that were still queued when the answer came. Tests
    // read events() right after call() and would otherwise miss the last of them.
    queue_->run_pending();
    EXPECT_TRUE(answer) << "no answer";
    // Without an answer the caller still gets a response it can inspect, so the test goes on to
    // its own checks instead of dereferencing an empty optional.
    return answer.value_or(IpcResponse::error("no answer"));
  }
  UpdaterService& service() { return service_; }
  std::vector<std::pair<std::string, Json>>& events() { return events_; }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::vector<std::pair<std::string, Json>> events_;
  UpdaterService service_;
};

// Content-Length is computed from `body`, so a test that wants a cut-off answer has to shorten the
// finished text. `extra` is pasted into the header block and must end in CRLF, as the Location
// headers passed here do; otherwise it would run into the Connection header.
std::string http_raw(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

// Splits the body into pieces of up to 1000 bytes, each preceded by its length in hexadecimal: a
// full piece is announced as 3e8. A zero-length chunk ends the answer. No Content-Length is sent,
// so the receiver cannot know the total size in advance; an empty body yields the final chunk
// alone.
std::string chunked_raw(const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 1000) {
    std::string piece = body.substr(at, 1000);
    char len[16];
    std::snprintf(len, sizeof len, "%zx", piece.size());
    out += std::string(len) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Sends the program's server requests to a test address for the length of a scope. The address is
// not tied to one service object, so two overrides must not overlap. Tests declare it after the
// server, so it is undone before that server goes, also when an ASSERT returns early.
struct ServerOverride {
  explicit ServerOverride(const std::string& url) {
    EXPECT_TRUE(server::set_server_base_url_for_testing(url));
  }
  ~ServerOverride() { server::set_server_base_url_for_testing(""); }
};

// The service's settings with this run's key.
UpdaterSettings keyed_settings() {
  UpdaterSettings settings;
  settings.key = signer().key();
  return settings;
}

// One server answering the manifest path and the package path with scripted raw replies.
RawScript serve(std::function<std::string(int port)> manifest,
                std::function<std::string(int port)> package, std::atomic<int>* port) {
  // The script has to exist before the server that runs it, and the port is known only once the
  // server is up. The lambda therefore copies the pointer and reads the port when a request
  // arrives; the caller stores the number before any check starts and keeps the atomic alive. A
  // path other than the manifest's gets the package reply.
  return [=](size_t, const std::string& request) {
    testing::RawAction a;
    if (request.empty()) return a;
    if (request.rfind("GET /api/update/linux/", 0) == 0) {
      a.reply = manifest(*port);
    } else {
      a.reply = package(*port);
    }
    return a;
  };
}

// Each reply is judged against the running version, 0.6.6, which is also the last part of the
// requested path. An equal or lower version and a 204 are successful answers with the body null,
// while a server error or an unreadable manifest is a failure.
TEST(UpdaterService, ChecksTheEndpointForANewerVersion) {
  const std::string sig64 = crypto::base64_encode(signer().sign("pkg", "version:0.6.7"));
  auto manifest = [&](const std::string& version) {
    return http_raw(200, "{\"version\":\"" + version + "\",\"notes\":\"Fixes\",\"url\":\"https://h/p\",\"signature\":\"" + sig64 + "\"}");
  };
  struct Case {
    const char* name;
    std::string reply;
    int status;
    std::string body;  // the answer's JSON text (status 200), or "" for any error
  };
  // The handle is expected to be 1 because each case builds a new service whose first resource
  // gets that number. The manifest carries no pub_date, and the expected answer accordingly has no
  // date member.
  const Case cases[] = {
      {"newer", manifest("0.6.7"), 200, "{\"rid\":1,\"version\":\"0.6.7\",\"body\":\"Fixes\"}"},
      {"same version", manifest("0.6.6"), 200, "null"},
      {"older", manifest("0.5.9"), 200, "null"},
      {"204", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 200, "null"},
      {"500", http_raw(500, "oops"), 500, ""},
      {"not JSON", http_raw(200, "<html>"), 500, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    RawSocketServer raw(RawSocketServer::reply_with(c.reply));
    ServerOverride over(raw.base_url());
    UpdaterSettings settings;
    settings.key = signer().key();
    ServiceHarness h(settings);
    IpcResponse r = h.call(&UpdaterService::check, Json::object());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
    // Exactly one request, also after the 500 answer: a failed check is not tried again by itself.
    // The request line is compared from its start, so method, platform, architecture and running
    // version are all fixed.
    ASSERT_EQ(raw.requests().size(), 1u) << c.name;
    EXPECT_EQ(raw.requests()[0].rfind("GET /api/update/linux/x86_64/0.6.6 HTTP/1.1\r\n", 0), 0u)
        << raw.requests()[0];
  }
  // No key in the build: the check fails and asks nobody.
  RawSocketServer raw(RawSocketServer::reply_with(manifest("0.6.7")));
  ServerOverride over(raw.base_url());
  ServiceHarness h(UpdaterSettings{});
  EXPECT_NE(h.call(&UpdaterService::check, Json::object()).status, 200);
  // The server stands ready with a newer version, so an empty request list shows that the missing
  // key is noticed before the network is used, not after a manifest has come in.
  EXPECT_TRUE(raw.requests().empty());
}

// A newer version's manifest, as the check reads it.
std::string newer_manifest() {
  const std::string sig64 = crypto::base64_encode(signer().sign("pkg", "version:0.6.7"));
  return http_raw(200, "{\"version\":\"0.6.7\",\"url\":\"https://h/p\",\"signature\":\"" + sig64 + "\"}");
}

// The first two checks pin the limit that applies in real use. The cases then shorten it to half a
// second and use a server that keeps sending, slowly: a limit on idle time alone might never be
// reached, so it is the total duration that must end the check.
TEST(UpdaterService, ACheckGivesUpAtItsTimeLimit) {
  EXPECT_EQ(UpdaterSettings{}.check_time_limit, std::chrono::seconds(60));
  EXPECT_EQ(default_updater_settings().check_time_limit, std::chrono::seconds(60));
  const std::string manifest = newer_manifest();
  // The index just after the blank line that closes the headers; the added 4 is the length of the
  // separator itself. Sending nothing at once makes the time run out within the head, and sending
  // exactly this much makes it run out within the body, which gives a different failure text.
  const size_t head_end = manifest.find("\r\n\r\n") + 4;
  struct Case {
    const char* name;
    std::string at_once;  // then the rest of the manifest answer at 2 bytes a second
    std::string failure;
  };
  const Case cases[] = {
      {"the head trickles", "", "HTTP request failed: Connection timed out. Please try again."},
      {"the body trickles", manifest.substr(0, head_end), "HTTP request failed: the update manifest did not arrive in time"},
  };
  for (const auto& c : cases) {
    RawSocketServer raw(RawSocketServer::trickle(c.at_once, manifest.substr(c.at_once.size())));
    ServerOverride over(raw.base_url());
    UpdaterSettings settings = keyed_settings();
    // The whole answer would take minutes at this pace: only the limit ends the check.
    settings.check_time_limit = std::chrono::milliseconds(500);
    ServiceHarness h(settings);
    IpcResponse r = h.call(&UpdaterService::check, Json::object());
    EXPECT_EQ(r.status, 500) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, c.failure) << c.name;
  }
}

TEST(UpdaterService, ACheckOnLoopbackFollowsNoRedirectToAnotherHost) {
  struct Case {
    const char* name;
    std::function<std::string(int port, int other_port)> location;
    bool followed;
  };
  const std::string path = "/api/update/linux/x86_64/0.6.6";
  const Case cases[] = {
      {"another port", [&](int, int other) { return "http://127.0.0.1:" + std::to_string(other) + path; }, false},
      {"another host name", [&](int port, int) { return "http://localhost:" + std::to_string(port) + "/moved"; }, false},
      {"scheme-relative", [&](int, int other) { return "//localhost:" + std::to_string(other) + path; }, false},
      {"https elsewhere", [&](int, int) { return "https://updates.example.invalid" + path; }, false},
      {"same server, relative", [&](int, int) { return std::string("/moved"); }, true},
      {"same server, absolute", [&](int port, int) { return "HTTP://127.0.0.1:" + std::to_string(port) + "/moved"; }, true},
  };
  for (const auto& c : cases) {
    RawSocketServer other(RawSocketServer::reply_with(newer_manifest()));
    std::atomic<int> port{0};
    RawSocketServer raw([&](size_t index, const std::string& request) {
      testing::RawAction a;
      if (request.empty()) return a;
      // The first request gets the redirect and later ones the manifest. A followed redirect
      // therefore shows as two requests on this server and a refused one as a single request. The
      // port is read here because it is stored only after the server has been constructed.
      a.reply = index == 0 ? http_raw(302, "", "Location: " + c.location(port, other.port()) + "\r\n")
                           : newer_manifest();
      return a;
    });
    port = raw.port();
    ServerOverride over(raw.base_url());
    ServiceHarness h(keyed_settings());
    IpcResponse r = h.call(&UpdaterService::check, Json::object());
    EXPECT_EQ(r.status == 200, c.followed) << c.name << ": " << r.body;
    // The second server would answer with a perfectly good newer version, so contact with it would
    // not necessarily look like a failure. Its empty request list is the direct proof that the
    // check did not go there.
    EXPECT_TRUE(other.requests().empty()) << c.name;
    EXPECT_EQ(raw.requests().size(), c.followed ? 2u : 1u) << c.name;
    if (c.followed) {
      EXPECT_EQ(Json::parse(r.body)["version"], "0.6.7") << c.name;
    } else {
      EXPECT_NE(r.body.find("Network error: error following redirect for url ("), std::string::npos)
          << c.name << ": " << r.body;
    }
  }
}

// `reply` builds the raw answer to the package request from the package and the server's port. For
// a successful download, nullopt as content_length means that the Started event must not carry a
// length at all; for a failed one the field is not looked at.
struct DownloadCase {
  const char* name;
  std::function<std::string(const std::string& package, int port)> reply;
  bool ok;
  std::optional<uint64_t> content_length;  // in Started, when ok
};

// Runs check and download in the order a client does: the manifest yields a handle, and download
// takes that handle and a channel. The manifest and its signature are the same for the whole
// table, so the outcome of a case depends on how the package itself is delivered.
TEST(UpdaterService, DownloadsVerifiesAndReportsProgress) {
  const std::string package(300000, 'p');
  const std::string sig64 = crypto::base64_encode(signer().sign(package, "version:0.6.7"));
  const std::string older_sig64 = crypto::base64_encode(signer().sign(package, "version:0.6.5"));
  const DownloadCase cases[] = {
      {"with length", [](const std::string& p, int) { return http_raw(200, p); }, true, 300000},
      {"chunked", [](const std::string& p, int) { return chunked_raw(p); }, true, std::nullopt},
      {"truncated",
       [](const std::string& p, int) {
         // The header still announces 300000 bytes while 299000 arrive before the connection
         // closes, so the transfer is visibly incomplete.
         return http_raw(200, p).substr(0, http_raw(200, p).size() - 1000);
       },
       false, {}},
      {"changed byte",
       [](const std::string& p, int) {
         // The length stays right and the transfer completes; one differing byte is left for the
         // signature check to catch.
         std::string q = p;
         q[5] = 'q';
         return http_raw(200, q);
       },
       false, {}},
      {"500", [](const std::string&, int) { return http_raw(500, "no"); }, false, {}},
      {"redirect to http",
       [](const std::string&, int port) {
         return http_raw(302, "", "Location: http://127.0.0.1:" + std::to_string(port) + "/other\r\n");
       },
       false, {}},
  };
  for (const auto& c : cases) {
    std::atomic<int> port{0};
    RawSocketServer raw(serve(
        [&](int p) {
          return http_raw(200, "{\"version\":\"0.6.7\",\"url\":\"http://127.0.0.1:" + std::to_string(p) +
                                   "/pkg\",\"signature\":\"" + sig64 + "\"}");
        },
        [&](int p) { return c.reply(package, p); }, &port));
    port = raw.port();
    ServerOverride over(raw.base_url());
    ServiceHarness h(keyed_settings());
    IpcResponse check = h.call(&UpdaterService::check, Json::object());
    ASSERT_EQ(check.status, 200) << check.body;
    Json handle = Json::parse(check.body);
    // The number after the channel marker decides the event name: "__CHANNEL__:7" in the request
    // makes the messages arrive as "__channel:7".
    IpcResponse r = h.call(&UpdaterService::download,
                           Json{{"rid", handle["rid"]}, {"onEvent", "__CHANNEL__:7"}});
    EXPECT_EQ(r.status == 200, c.ok) << c.name << ": " << r.body;
    uint64_t sum = 0;
    std::vector<std::string> kinds;
    for (auto& [event, payload] : h.events()) {
      EXPECT_EQ(event, "__channel:7");
      kinds.push_back(payload["event"].get<std::string>());
      if (kinds.back() == "Progress") sum += payload["data"]["chunkLength"].get<uint64_t>();
      if (kinds.back() == "Started") {
        auto& data = payload["data"];
        if (c.ok) {
          EXPECT_EQ(data.contains("contentLength"), c.content_length.has_value()) << c.name;
          if (c.content_length) {
            EXPECT_EQ(data["contentLength"].get<uint64_t>(), *c.content_length);
          }
        }
      }
    }
    // A good download reports Started, at least one Progress and Finished, in that frame. Progress
    // messages may merge several network pieces, but their lengths must still add up to the
    // package size. The chunked case arrives as 300 chunks of 1000 bytes, so one message for each
    // chunk would break the bound of 40 below.
    if (c.ok) {
      ASSERT_GE(kinds.size(), 3u) << c.name;
      EXPECT_EQ(kinds.front(), "Started");
      EXPECT_EQ(kinds.back(), "Finished");
      EXPECT_EQ(sum, package.size()) << c.name;
      // Coalesced: far fewer messages than curl's pieces of 16 KiB or less.
      EXPECT_LE(kinds.size(), 40u) << c.name;
      // The answer is not the package but the number of a stored resource, which install later
      // takes as bytesRid.
      EXPECT_TRUE(Json::parse(r.body).is_number_unsigned());
    } else {
      // Finished must not be sent for a package that was refused, even when its last byte has
      // arrived, since a listener would take it for success.
      EXPECT_TRUE(std::find(kinds.begin(), kinds.end(), "Finished") == kinds.end()) << c.name;
    }
  }
  // A package signed for an older version under a newer number, and a cap below its size.
  for (auto [sig, cap] : {std::pair{older_sig64, uint64_t{1} << 30}, std::pair{sig64, uint64_t{1000}}}) {
    // Each pass has a single reason to fail. The first has room for 1 GiB, but its signature names
    // 0.6.5 while the manifest says 0.6.7; the second has the right signature and a limit of 1000
    // bytes for a package of 300000.
    std::atomic<int> port{0};
    RawSocketServer raw(serve(
        [&, sig = sig](int p) {
          return http_raw(200, "{\"version\":\"0.6.7\",\"url\":\"http://127.0.0.1:" + std::to_string(p) +
                                   "/pkg\",\"signature\":\"" + sig + "\"}");
        },
        [&](int) { return chunked_raw(package); }, &port));
    port = raw.port();
    ServerOverride over(raw.base_url());
    UpdaterSettings settings;
    settings.key = signer().key();
    // The package is sent in chunks without a Content-Length, so the limit cannot be applied to an
    // announced size. It has to hold against the bytes as they are received.
    settings.max_package_bytes = cap;
    ServiceHarness h(settings);
    Json handle = Json::parse(h.call(&UpdaterService::check, Json::object()).body);
    IpcResponse r = h.call(&UpdaterService::download,
                           Json{{"rid", handle["rid"]}, {"onEvent", "__CHANNEL__:1"}});
    EXPECT_NE(r.status, 200) << r.body;
  }
}

// No check has run in this service, so no handle exists and each call has to be refused from its
// arguments alone. No server is set up because none of these calls should need one.
TEST(UpdaterService, RefusesUnknownAndMismatchedResources) {
  UpdaterSettings settings;
  settings.key = signer().key();
  ServiceHarness h(settings);
  EXPECT_NE(h.call(&UpdaterService::download, Json{{"rid", 99}, {"onEvent", "__CHANNEL__:1"}}).status, 200);
  EXPECT_NE(h.call(&UpdaterService::download, Json{{"rid", 1}, {"onEvent", "nope"}}).status, 200);
  EXPECT_NE(h.call(&UpdaterService::install, Json{{"updateRid", 1}, {"bytesRid", 2}}).status, 200);
  // Update 1 is just as unknown here, yet the expected text speaks of the missing download. The
  // absent bytesRid must therefore be noticed before the update handle is looked up.
  IpcResponse early = h.call(&UpdaterService::install, Json{{"updateRid", 1}});
  EXPECT_EQ(early.body, "Update.install called before Update.download");
}

// ---- install ----

struct Entry {
  // One archive member. With the defaults it is a regular file holding `data`. A link text turns a
  // regular entry into a hard link and serves as the target of a symlink entry; `data` is written
  // for plain files alone.
  std::string name;
  std::string data;
  mode_t type = AE_IFREG;
  std::string link;  // symlink target or hard-link source
};

// `fast`: gzip's quickest level, for packages of the built program's files.
std::string tar_gz(const std::vector<Entry>& entries, bool fast = false) {
  // Builds the archive in memory: libarchive hands its compressed output to the callback, which
  // appends it to `out` and reports the whole block as taken. It does not check names, so tests
  // can pack absolute paths, "..", duplicates and links that an install has to refuse.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  if (fast) archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    // Packed without execute permission on purpose of contrast: the installed files are later
    // expected to have mode 0755, which therefore has to come from the install and not from the
    // archive.
    archive_entry_set_perm(entry, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size in the header must agree with the data that follows it. Links and folders have no
    // data of their own and are declared with 0, and the write below is skipped under the same
    // condition.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? e.data.size() : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end-of-archive blocks and the gzip trailer through the callback, so `out`
  // is complete only after this call and has to be alive until then.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Lists the top level only and includes names that start with a dot, so staged files and backups
// left in a program folder are seen.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A package cut in the middle of the executable's bytes (which do not compress away).
std::string truncated_in_the_middle() {
  std::string noise;
  // A fixed starting value makes the bytes the same in each run. The unsigned arithmetic wraps at
  // 32 bits by definition, and the top byte is used because the low bits of such a generator
  // repeat after short periods.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  std::string whole = tar_gz({{"sealbook", noise}});
  return whole.substr(0, whole.size() / 2);
}

// Covers a package's whole way into a folder: what it may contain, what happens when a target
// cannot be replaced, and what the folder looks like afterwards. `raw` supplies bytes that are no
// well-formed archive; when it is empty, the entries are packed instead.
TEST(UpdateInstall, ReplacesBothFilesOrNothing) {
  const std::string new_exe = "#!/bin/sh\necho new\n", new_lib = "new library";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string raw;      // instead of entries when set
    bool folder_for_exe;  // a folder where `sealbook` was
    bool folder_for_lib;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"both", {{"sealbook", new_exe}, {"libpdfium.so", new_lib}}, "", false, false, true},
      {"executable only", {{"sealbook", new_exe}}, "", false, false, true},
      {"library first", {{"libpdfium.so", new_lib}, {"sealbook", new_exe}}, "", false, false, true},
      {"entry with a folder", {{"sealbook", new_exe}, {"lib/libpdfium.so", new_lib}}, "", false, false, false},
      {"entry with ..", {{"../sealbook", new_exe}}, "", false, false, false},
      {"absolute entry", {{"/tmp/sealbook", new_exe}}, "", false, false, false},
      {"symlink", {{"sealbook", new_exe}, {"libpdfium.so", "", AE_IFLNK, "/etc/passwd"}}, "", false, false, false},
      {"hard link", {{"sealbook", new_exe}, {"libpdfium.so", "", AE_IFREG, "sealbook"}}, "", false, false, false},
      {"folder entry", {{"sealbook", "", AE_IFDIR}}, "", false, false, false},
      {"duplicate", {{"sealbook", new_exe}, {"sealbook", "again"}}, "", false, false, false},
      {"another name", {{"sealbook", new_exe}, {"README", "x"}}, "", false, false, false},
      {"no sealbook", {{"libpdfium.so", new_lib}}, "", false, false, false},
      {"not an archive", {}, "plain bytes", false, false, false},
      {"truncated archive", {}, truncated_in_the_middle(), false, false, false},
      {"folder where sealbook was", {{"sealbook", new_exe}, {"libpdfium.so", new_lib}}, "", true, false, false},
      {"folder where the library was", {{"sealbook", new_exe}, {"libpdfium.so", new_lib}}, "", false, true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path exe = dir.path / "sealbook", lib = dir.path / "libpdfium.so";
    if (c.folder_for_exe) {
      fs::create_directory(exe);
      write_file(exe / "inside", "kept");
    } else {
      write_file(exe, "old program");
    }
    if (c.folder_for_lib) {
      fs::create_directory(lib);
    } else {
      write_file(lib, "old library");
    }
    // Both targets exist beforehand in each case of this table, so a successful install must leave
    // the same set of names as a refused one. Anything extra would be a staged file or a backup
    // that was not removed.
    const auto before = names_in(dir.path);
    // Opened before the install and read after it. A replacement by rename leaves the old file
    // intact for those who have it open, while writing into the file in place would change the
    // bytes seen here, and with them the code of a program that is still running.
    std::ifstream open_old(exe, std::ios::binary);  // a running program's mapped file
    std::string package = c.raw.empty() ? tar_gz(c.entries) : c.raw;
    auto r = install_update_package(package, dir.path.string());
    EXPECT_EQ(r.ok(), c.ok) << c.name << (r.ok() ? "" : ": " + r.error().message());
    EXPECT_EQ(names_in(dir.path), before) << c.name << ": a file stayed behind or went";
    if (c.ok) {
      EXPECT_EQ(read_file(exe), new_exe) << c.name;
      // Counting entries is enough here because each successful case with two entries contains the
      // library. A new successful case with other contents would need a check by name.
      bool has_lib = c.entries.size() > 1;
      EXPECT_EQ(read_file(lib), has_lib ? new_lib : "old library") << c.name;
      EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755)) << c.name;
      if (has_lib) {
        EXPECT_EQ(fs::status(lib).permissions() & fs::perms::all, fs::perms(0755));
      }
      std::stringstream old;
      old << open_old.rdbuf();
      EXPECT_EQ(old.str(), "old program") << c.name;
    } else {
      EXPECT_EQ(c.folder_for_exe ? read_file(exe / "inside") : read_file(exe),
                c.folder_for_exe ? "kept" : "old program")
          << c.name;
      if (!c.folder_for_lib) {
        EXPECT_EQ(read_file(lib), "old library") << c.name;
      }
    }
  }
  // No library before: a failed executable rename leaves none behind.
  TempDir dir;
  fs::create_directory(dir.path / "sealbook");
  EXPECT_FALSE(install_update_package(tar_gz({{"sealbook", new_exe}, {"libpdfium.so", new_lib}}),
                                      dir.path.string()).ok());
  // The library reached its place before the executable's rename failed. As the folder had none to
  // put back, undoing that step means removing the new one, which leaves the original folder entry
  // alone.
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"sealbook"});
}

// What an install cut short by a kill left in the program folder goes before the next install
// stages anything; files that only look like it stay.
TEST(UpdateInstall, ClearsTheStagedNamesAKilledInstallLeft) {
  // The recognised names are narrow. ".update-" must be followed by exactly six letters or digits,
  // and ".old-" by one to sixteen hexadecimal digits, which includes a decimal process id. The
  // leading dot and a known program file's name are required too, so a near miss such as five
  // characters or an underscore leaves the file alone.
  struct Case {
    const char* name;
    bool is_staging;
  };
  const Case kNames[] = {
      {".sealbook.update-AbC123", true},
      {".libpdfium.so.update-x9Y8z7", true},
      {".libpdfium.so.old-0123456789abcdef", true},
      {".libpdfium.so.old-4242", true},  // the pid, when no random bytes came
      {".sealbook.update-AbC12", false},
      {".sealbook.update-AbC1234", false},
      {".sealbook.update-AbC12_", false},
      {"sealbook.update-AbC123", false},
      {".sealbook-0123456789abcdef.tmp", false},  // an export's, not the install's
      {".libpdfium.so.old-0123456789abcdef0", false},
      {".libpdfium.so.old-", false},
      {".libpdfium.so.old-XYZ", false},
      {".sealbook-engine.update-AbC123", true},
      {".libsealbook_mupdf.so.update-x9Y8z7", true},
      {".sealbook-engine.old-0123456789abcdef", true},
      {".libsealbook_mupdf.so.old-4242", true},
      {".sealbook.old-0123456789abcdef", false},  // the executable, renamed last, has no backup
      {".sealbook-engine.update-AbC12", false},
      {".libsealbook_mupdf.so.old-XYZ", false},
      {".sealbook-engine.debug.update-AbC123", false},
  };
  TempDir dir;
  write_file(dir.path / "sealbook", "old program");
  write_file(dir.path / "libpdfium.so", "old library");
  std::set<std::string> kept{"sealbook", "libpdfium.so"};
  for (const auto& c : kNames) {
    // The name is first judged on its own, then a file of that name is created so that the install
    // below meets the whole list at once. `kept` collects what must still be there afterwards.
    EXPECT_EQ(is_update_staging_name(c.name), c.is_staging) << c.name;
    write_file(dir.path / c.name, std::string(1000, 'x'));
    if (!c.is_staging) kept.insert(c.name);
  }
  // A staging name that is a folder or a link is not a file an install made.
  fs::create_directory(dir.path / ".sealbook.update-Dir123");
  // The link points to a regular file, so a check that followed links would take it for a staged
  // file and remove it. The type of the entry itself has to decide. The suffixes here have six
  // characters, which makes both names valid staging names.
  fs::create_symlink(dir.path / "sealbook", dir.path / ".libpdfium.so.update-Lnk123");
  kept.insert({".sealbook.update-Dir123", ".libpdfium.so.update-Lnk123"});

  auto r = install_update_package(tar_gz({{"sealbook", "new"}, {"libpdfium.so", "new lib"}}), dir.path.string());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Equality of the sets covers both directions: the leftovers are gone, the lookalikes remain,
  // and this install has left no staged file or backup of its own.
  EXPECT_EQ(names_in(dir.path), kept);
  EXPECT_EQ(read_file(dir.path / "sealbook"), "new");
}

// ---- a package of the whole program ----

const std::vector<std::string> kProgramFiles = {"libpdfium.so", "libsealbook_mupdf.so",
                                                "sealbook-engine", "sealbook"};

// The install folder of an earlier build: "old <file>" in each of `files`.
void write_old_set(const fs::path& dir, const std::vector<std::string>& files = kProgramFiles) {
  for (const auto& name : files) write_file(dir / name, "old " + name);
}

// Each file of the folder with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  // A folder or other special entry is represented by a marker text. Comparing two such maps shows
  // that an entry changed its kind, but not what lies inside a folder, so a test that cares about
  // that reads the inner file separately.
  std::map<std::string, std::string> files;
  for (auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] =
        e.is_regular_file() ? read_file(e.path()) : std::string("(not a file)");
  }
  return files;
}

// Clears the rename hook however the test ends.
struct RenameHook {
  // The hook is called with a file's plain name just before that file is renamed into place.
  // Returning 0 lets the rename go ahead and an errno value makes it fail. It is set for the whole
  // process, so one left behind would disturb later installs.
  explicit RenameHook(std::function<int(const std::string&)> hook) {
    set_install_rename_hook_for_testing(std::move(hook));
  }
  ~RenameHook() { set_install_rename_hook_for_testing({}); }
};

// What a package may hold: the program's files, the engine with its library; nothing else and
// nothing twice. A refused package changes nothing.
TEST(UpdateInstall, APackageHoldsTheProgramsFilesAndNothingElse) {
  // The engine and its library may come together or not at all, and the executable is always
  // required; PDFium is optional. `before` lets a case start from a folder that has no engine yet,
  // otherwise the folder holds all the program's files.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* refusal;  // a part of the failure's text; nullptr: installed
    std::vector<std::string> before = kProgramFiles;
  };
  const Entry exe{"sealbook", "new sealbook"}, engine{"sealbook-engine", "new sealbook-engine"},
      mupdf{"libsealbook_mupdf.so", "new libsealbook_mupdf.so"},
      pdfium{"libpdfium.so", "new libpdfium.so"};
  // Entry order is varied because it must not matter to acceptance. In the folder case the
  // expected text ends in a slash: the tar writer adds one to a folder's name, so the entry is
  // refused as lying outside the top level and not as an irregular file.
  const std::vector<Case> cases = {
      {"the whole program", {exe, engine, mupdf, pdfium}, nullptr},
      {"the whole program, executable first", {pdfium, exe, mupdf, engine}, nullptr},
      {"the engine and its library with the executable", {engine, mupdf, exe}, nullptr},
      {"the executable only, as before", {exe}, nullptr},
      {"the executable and PDFium, as before", {exe, pdfium}, nullptr},
      {"into a folder from before the engine", {exe, engine, mupdf, pdfium}, nullptr,
       {"sealbook", "libpdfium.so"}},
      {"the engine without its library", {exe, engine, pdfium},
       "the package holds sealbook-engine without libsealbook_mupdf.so"},
      {"the library without the engine", {exe, mupdf},
       "the package holds libsealbook_mupdf.so without sealbook-engine"},
      {"the engine without the program", {engine, mupdf, pdfium}, "the package holds no sealbook"},
      {"an unknown file", {exe, engine, mupdf, {"sealbook-engine.debug", "symbols"}},
       "the package holds an unknown file: sealbook-engine.debug"},
      {"a staging name", {exe, {".sealbook-engine.update-AbC123", "x"}},
       "the package holds an unknown file: .sealbook-engine.update-AbC123"},
      {"the engine as a link", {exe, mupdf, {"sealbook-engine", "", AE_IFLNK, "/bin/sh"}},
       "the package entry is not a regular file: sealbook-engine"},
      {"the engine as a hard link", {exe, mupdf, {"sealbook-engine", "", AE_IFREG, "sealbook"}},
       "the package entry is not a regular file: sealbook-engine"},
      {"the engine as a folder", {exe, mupdf, {"sealbook-engine", "", AE_IFDIR}},
       "the package holds an entry outside its top level: sealbook-engine/"},
      {"the engine in a folder", {exe, mupdf, {"bin/sealbook-engine", "x"}},
       "the package holds an entry outside its top level: bin/sealbook-engine"},
      {"the engine twice", {exe, engine, mupdf, engine},
       "the package holds sealbook-engine twice"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_old_set(dir.path, c.before);
    const auto before = contents_of(dir.path);
    auto r = install_update_package(tar_gz(c.entries), dir.path.string());
    if (c.refusal != nullptr) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().message().find(c.refusal), std::string::npos)
          << c.name << ": " << r.error().message();
      // Compares bytes as well as names, so a file that was replaced before the refusal would be
      // noticed too.
      EXPECT_EQ(contents_of(dir.path), before) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    // The expected folder is the old one with the package laid over it. A package with the
    // executable alone leaves the other three files with their old bytes, and one installed into a
    // folder from before the engine adds the two missing files.
    auto want = before;
    for (const auto& e : c.entries) want[e.name] = e.data;
    EXPECT_EQ(contents_of(dir.path), want) << c.name;
    for (const auto& e : c.entries) {
      EXPECT_EQ(fs::status(dir.path / e.name).permissions() & fs::perms::all, fs::perms(0755))
          << c.name << ": " << e.name;
    }
  }
}

// The files go into place libraries first, then the engine, the executable last; at each
// rename the folder holds the old files and those renamed before, nothing half-way.
TEST(UpdateInstall, RenamesTheLibrariesAndTheEngineBeforeTheExecutable) {
  // `packaged` and `renames` differ on purpose: the install has to sort the files itself and not
  // follow the archive. With the executable last, a stop part-way leaves the old program in its
  // place.
  struct Case {
    const char* name;
    std::vector<std::string> packaged;  // in the package's order
    std::vector<std::string> renames;   // in the install's
  };
  const Case cases[] = {
      {"the whole program", {"sealbook", "sealbook-engine", "libpdfium.so", "libsealbook_mupdf.so"},
       kProgramFiles},
      {"without PDFium", {"sealbook-engine", "sealbook", "libsealbook_mupdf.so"},
       {"libsealbook_mupdf.so", "sealbook-engine", "sealbook"}},
      {"the executable only", {"sealbook"}, {"sealbook"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_old_set(dir.path);
    std::vector<Entry> entries;
    for (const auto& name : c.packaged) entries.push_back({name, "new " + name});
    std::vector<std::string> renamed;
    // Runs before the rename of `name`, so `renamed` holds the files already in place. When the
    // engine's turn comes in the full package, both libraries must be new while the engine and the
    // executable are still old. The name is recorded only after that comparison.
    RenameHook hook([&](const std::string& name) {
      std::map<std::string, std::string> want;
      for (const auto& file : kProgramFiles) want[file] = "old " + file;
      for (const auto& done : renamed) want[done] = "new " + done;
      std::map<std::string, std::string> program_files;
      for (auto& [file, bytes] : contents_of(dir.path)) {
        // Staged files and backups sit in the same folder under names with a leading dot during
        // the install. They are expected at this moment and left out of the comparison.
        if (file.front() != '.') program_files[file] = bytes;
      }
      EXPECT_EQ(program_files, want) << c.name << ": before " << name;
      renamed.push_back(name);
      return 0;
    });
    auto r = install_update_package(tar_gz(entries), dir.path.string());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(renamed, c.renames) << c.name;
    EXPECT_EQ(names_in(dir.path), std::set<std::string>(kProgramFiles.begin(), kProgramFiles.end()))
        << c.name;
  }
}

// A rename that fails, whichever it is, leaves the old set as it was: the files renamed before
// it are put back (or removed, when the folder had none), and no staged file or backup stays.
TEST(UpdateInstall, AFailedRenameLeavesTheOldSet) {
  // Fails each of the four renames in turn, for a folder with all files and for one without the
  // engine and its library, eight runs in all. When the last rename fails in the smaller folder,
  // PDFium has to be put back while the new engine and its library have to disappear.
  std::vector<Entry> whole;
  for (const auto& name : kProgramFiles) whole.push_back({name, "new " + name});
  for (bool had_engine : {true, false}) {
    for (const auto& failing : kProgramFiles) {
      const std::string what = failing + (had_engine ? "" : ", no engine before");
      TempDir dir;
      write_old_set(dir.path, had_engine ? kProgramFiles
                                         : std::vector<std::string>{"sealbook", "libpdfium.so"});
      const auto before = contents_of(dir.path);
      // EIO stands in for a disk error at exactly one file. The renames before it really happen,
      // so there is something to undo.
      RenameHook hook([&](const std::string& name) { return name == failing ? EIO : 0; });
      auto r = install_update_package(tar_gz(whole), dir.path.string());
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_NE(r.error().message().find("cannot replace " + (dir.path / failing).string()),
                std::string::npos)
          << what << ": " << r.error().message();
      EXPECT_EQ(contents_of(dir.path), before) << what;
    }
  }
  // The system's own refusal of the last rename: a folder where the executable was.
  TempDir dir;
  // Here the hook is not used: a file cannot be renamed over a folder, so the last step fails in
  // the system itself, after the libraries and the engine have been replaced.
  write_old_set(dir.path, {"libpdfium.so", "libsealbook_mupdf.so", "sealbook-engine"});
  fs::create_directory(dir.path / "sealbook");
  write_file(dir.path / "sealbook" / "inside", "kept");
  const auto before = contents_of(dir.path);
  EXPECT_FALSE(install_update_package(tar_gz(whole), dir.path.string()).ok());
  EXPECT_EQ(contents_of(dir.path), before);
  EXPECT_EQ(read_file(dir.path / "sealbook" / "inside"), "kept");
}

// The restart text of an engine program of another build that tells no version.
std::string other_build_text_of(const std::string& engine) {
  return "the PDF engine program " + engine + " is of another build (this program is version " +
         SEALBOOK_VERSION + "): restart Sealbook, or install it again";
}

// The engine program in use goes back to the built one however the test ends.
struct EngineBack {
  ~EngineBack() { pdf_reader::set_engine_program(BUILT_ENGINE); }
};

// A signed package of the built program's own files, downloaded and installed through the
// service into a folder whose engine is of another build: before, every report meets the
// refusal that says so; after, the installed engine (with the installed library beside it)
// reads the report, and tells its version.
TEST(UpdateInstall, APackageWithTheEngineInstallsAnEngineThatReadsReports) {
  // The engine program is switched to the folder under test before the update and not switched
  // again afterwards. That the same path refuses first and reads the report later is therefore the
  // effect of the install.
  TempDir dir;
  const fs::path report = dir.path / "report.pdf";
  ASSERT_TRUE(fixtures::write_report_pdf(report.string(), fixtures::sample_record()));
  const fs::path folder = dir.path / "program";
  fs::create_directory(folder);
  write_old_set(folder, {"sealbook", "libsealbook_mupdf.so", "libpdfium.so"});
  fs::copy_file(OTHER_BUILD_ENGINE, folder / "sealbook-engine");
  const std::string engine = (folder / "sealbook-engine").string();
  EngineBack engine_back;
  pdf_reader::set_engine_program(engine);

  auto refused = test::capture_run(
      [&] { return pdf_reader::extract_pdf_text(report.string(), file::InputFile::open(report.string())); });
  // The refusal has to reach the log lines as well as the returned error, and the version has to
  // be empty. This confirms the starting state, without which the success after the install would
  // prove nothing.
  EXPECT_FALSE(refused.text);
  const std::string other_build = other_build_text_of(engine);
  EXPECT_TRUE(std::any_of(refused.lines.begin(), refused.lines.end(), [&](const std::string& line) {
    return line.find(other_build) != std::string::npos;
  })) << ::testing::PrintToString(refused.lines);
  EXPECT_EQ(refused.error, "PDF extraction failed: " + other_build);
  EXPECT_EQ(pdf_reader::engine_version(), "");

  // A map iterates in name order, so the archive holds the executable before the engine. That
  // differs from the order in which the files must be put in place.
  const std::map<std::string, fs::path> built = {
      {"sealbook", BUILT_PROGRAM},
      {"sealbook-engine", BUILT_ENGINE},
      {"libsealbook_mupdf.so", BUILT_MUPDF_LIBRARY},
      {"libpdfium.so", BUILT_PDFIUM_LIBRARY}};
  std::vector<Entry> entries;
  for (const auto& [name, path] : built) entries.push_back({name, read_file(path)});
  const std::string package = tar_gz(entries, true);
  const std::string sig64 = crypto::base64_encode(signer().sign(package, "version:0.6.7"));
  std::atomic<int> port{0};
  RawSocketServer raw(serve(
      [&](int p) {
        return http_raw(200, "{\"version\":\"0.6.7\",\"url\":\"http://127.0.0.1:" + std::to_string(p) +
                                 "/pkg\",\"signature\":\"" + sig64 + "\"}");
      },
      [&](int) { return http_raw(200, package); }, &port));
  port = raw.port();
  ServerOverride over(raw.base_url());
  UpdaterSettings settings = keyed_settings();
  // Points the install at the scratch folder, so that the files replaced are the ones prepared
  // above.
  settings.install_dir = folder.string();
  ServiceHarness h(settings);
  Json handle = Json::parse(h.call(&UpdaterService::check, Json::object()).body);
  IpcResponse bytes = h.call(&UpdaterService::download,
                             Json{{"rid", handle["rid"]}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_EQ(bytes.status, 200) << bytes.body;
  // The last of three linked calls: check gave the update's handle, download gave the number of
  // the stored bytes, and install needs both. The signature was made over this very archive, so a
  // package rebuilt with other contents has to be signed again.
  IpcResponse installed = h.call(&UpdaterService::install,
                                 Json{{"updateRid", handle["rid"]}, {"bytesRid", Json::parse(bytes.body)}});
  ASSERT_EQ(installed.status, 200) << installed.body;
  for (const auto& e : entries) EXPECT_EQ(read_file(folder / e.name), e.data) << e.name;
  EXPECT_EQ(names_in(folder), std::set<std::string>(kProgramFiles.begin(), kProgramFiles.end()));

  // The installed engine links the library installed beside it, and tells its version.
  const std::string linked = fixtures::command_output("ldd '" + engine + "' 2>&1");
  EXPECT_NE(linked.find("libsealbook_mupdf.so => " + (folder / "libsealbook_mupdf.so").string()),
            std::string::npos)
      << linked;
  // The same path gave an empty version earlier in this test. The answer must therefore reflect
  // the file that is there now and not a result remembered from before the install.
  EXPECT_EQ(pdf_reader::engine_version(), SEALBOOK_VERSION);
  auto read = test::capture_run(
      [&] { return pdf_reader::extract_pdf_text(report.string(), file::InputFile::open(report.string())); });
  ASSERT_TRUE(read.text) << read.error << "\n" << ::testing::PrintToString(read.lines);
  EXPECT_EQ(test::field(*read.text, test::kIdNumber), "12345");
  EXPECT_EQ(test::field(*read.text, test::kLastName), "SMITH");
}

// ---- the engine and its library, one pair ----

// `bytes` with every `from` in it made `to` (of the same length); at least one must be there.
std::string with_replaced(std::string bytes, const std::string& from, const std::string& to) {
  // Patches a binary file, where offsets must not move, so `to` needs the same length as `from`.
  // The search resumes behind the inserted text and thus does not match its own replacement.
  // Finding nothing is a failure, since the test would otherwise go on with an unchanged file.
  size_t replaced = 0;
  for (size_t at = bytes.find(from); at != std::string::npos;
       at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
    ++replaced;
  }
  EXPECT_GT(replaced, 0u) << from;
  return bytes;
}

// The built build id with its last character changed: the id of another build.
std::string another_build_id() {
  // The last character becomes '0', or '1' if it was '0' already, so the result is certain to
  // differ while keeping its length. It is the same at each call, which lets a separately patched
  // engine and library still form a matching pair.
  std::string id(pdf_reader::engine_build_id());
  id.back() = id.back() == '0' ? '1' : '0';
  return id;
}

// The built library or engine as a file of another build would be: its build id is another.
std::string of_another_build(const fs::path& built) {
  return with_replaced(read_file(built), std::string(pdf_reader::engine_build_id()),
                       another_build_id());
}

// The built library as one of a build before the id: the look-up finds no such name.
std::string library_without_an_id() {
  return with_replaced(read_file(BUILT_MUPDF_LIBRARY), "sealbook_mupdf_build_id",
                       "sealbook_mupdf_build_ix");
}

// `folder` with an engine program and a library beside it; the engine's path.
std::string engine_pair_in(const fs::path& folder, const std::string& engine,
                           const std::string& library) {
  // Existing folders are accepted. The engine needs its execute permission set explicitly because
  // write_file creates ordinary files; the library is merely loaded and can do without it.
  fs::create_directories(folder);
  write_file(folder / "sealbook-engine", engine);
  fs::permissions(folder / "sealbook-engine", fs::perms(0755));
  write_file(folder / "libsealbook_mupdf.so", library);
  return (folder / "sealbook-engine").string();
}

// An engine beside a library of another build, or of a build before the id (an update cut short
// between their renames), serves nothing: a report meets the restart text, a page view too, and
// the engine tells no version. A pair of one build reads the report, whichever build it is.
TEST(EnginePair, AnEngineRefusesALibraryOfAnotherBuildWithTheRestartText) {
  // What counts is whether engine and library agree with each other. The second case carries an id
  // unknown to this test program in both files and must still serve, while the last two pair the
  // built engine with a library of another id or of none.
  enum class Library { built, of_another_build, without_an_id };
  struct Case {
    const char* name;
    bool engine_of_another_build;
    Library library;
    bool serves;
  };
  const Case kCases[] = {
      {"the built pair", false, Library::built, true},
      {"both of another build", true, Library::of_another_build, true},
      {"a library of another build", false, Library::of_another_build, false},
      {"a library of a build before the id", false, Library::without_an_id, false},
  };
  auto library_bytes = [](Library library) {
    switch (library) {
      case Library::built: return read_file(BUILT_MUPDF_LIBRARY);
      case Library::of_another_build: return of_another_build(BUILT_MUPDF_LIBRARY);
      case Library::without_an_id: return library_without_an_id();
    }
    return std::string();
  };
  TempDir dir;
  const fs::path report = dir.path / "report.pdf";
  ASSERT_TRUE(fixtures::write_report_pdf(report.string(), fixtures::sample_record()));
  EngineBack engine_back;
  int folder = 0;
  for (const auto& c : kCases) {
    // Folders are numbered 1 to 4, so no case writes over the files of the one before it.
    const fs::path program = dir.path / std::to_string(++folder);
    const std::string engine_bytes =
        c.engine_of_another_build ? of_another_build(BUILT_ENGINE) : read_file(BUILT_ENGINE);
    const std::string engine = engine_pair_in(program, engine_bytes, library_bytes(c.library));
    fs::copy_file(BUILT_PDFIUM_LIBRARY, program / "libpdfium.so");  // for the page view
    pdf_reader::set_engine_program(engine);
    // The mismatch is asked about in three ways that have to agree: directly, through the version
    // the engine tells, and through real work on a report. The direct question is the one that
    // decides whether backups from an interrupted update may be removed.
    EXPECT_EQ(pdf_reader::engine_refuses_its_library(engine), !c.serves) << c.name;
    EXPECT_EQ(pdf_reader::engine_version(), c.serves ? SEALBOOK_VERSION : "") << c.name;
    auto read = test::capture_run([&] {
      return pdf_reader::extract_pdf_text(report.string(), file::InputFile::open(report.string()));
    });
    // The page count uses the PDFium library copied above, which is intact in each case. It must
    // be refused all the same when the other library does not match, with the same restart text
    // behind a different prefix.
    auto pages = pdf_reader::get_pdf_page_count(report.string());
    if (c.serves) {
      ASSERT_TRUE(read.text) << c.name << ": " << read.error;
      EXPECT_EQ(test::field(*read.text, test::kIdNumber), "12345") << c.name;
      ASSERT_TRUE(pages.ok()) << c.name << ": " << pages.error();
      EXPECT_EQ(pages.value(), 1) << c.name;
    } else {
      EXPECT_FALSE(read.text) << c.name;
      EXPECT_EQ(read.error, "PDF extraction failed: " + other_build_text_of(engine)) << c.name;
      ASSERT_FALSE(pages.ok()) << c.name;
      EXPECT_EQ(pages.error(), "Failed to load PDF: " + other_build_text_of(engine)) << c.name;
    }
  }
}

// The list of temporary files that an ended process left in `data` removes what it may, as the
// next start does; run in a child, so that this process keeps no list. How many went.
int next_start_removes(const fs::path& data) {
  // The child sends its count as a single character, so the number is capped at 9 to remain one
  // digit: three removed files travel as '3' and come back as 3. A child that died before
  // reporting yields a zero byte, which turns into a negative number and matches no expected
  // count.
  fixtures::HeldChild start([&data] {
    const size_t removed = file::keep_temporary_list_in(data.string(), is_own_temporary_name,
                                                        must_keep_temporary_for_now);
    file::remove_listed_temporaries();
    return static_cast<char>('0' + std::min<size_t>(removed, 9));
  });
  const char removed = start.report();
  start.finish();
  return removed - '0';
}

// An install killed between the renames of the library and the engine leaves the new library
// beside the old engine, with the old files' links and the staged files. While the engine
// refuses that library, the links stay through the next start and the next install's start,
// so the old set can still be put back; the same package installed again completes, and once
// the pair matches the next start takes the links.
TEST(UpdateInstall, TheOldFilesOfAMismatchedPairStayUntilThePairMatches) {
  TempDir dir;
  // The real path is taken so that links in the temporary folder's path do not give the program
  // folder a second spelling. The list of temporary files lives in `data`, outside the program
  // folder, and so does not appear when that folder's names are compared.
  const fs::path folder = fs::canonical(dir.path) / "program", data = dir.path / "data";
  fs::create_directories(data);
  const std::string old_library = read_file(BUILT_MUPDF_LIBRARY);
  engine_pair_in(folder, read_file(BUILT_ENGINE), old_library);
  write_file(folder / "sealbook", "old sealbook");
  write_file(folder / "libpdfium.so", "old libpdfium.so");
  // The new build's package: its engine and library share an id the built pair does not have.
  const std::string package =
      tar_gz({{"sealbook", "new sealbook"},
              {"libpdfium.so", "new libpdfium.so"},
              {"libsealbook_mupdf.so", of_another_build(BUILT_MUPDF_LIBRARY)},
              {"sealbook-engine", of_another_build(BUILT_ENGINE)}});

  // The install runs in a child process because it has to be killed outright. The child keeps its
  // list of temporary files in `data`, which is what later starts have to go by.
  fixtures::HeldChild killed([&] {
    file::keep_temporary_list_in(data.string(), is_own_temporary_name, must_keep_temporary_for_now);
    set_install_rename_hook_for_testing([](const std::string& name) {
      // By now both libraries are in place and the engine is about to follow. SIGKILL cannot be
      // caught, so no destructor or undo step runs and the folder stays as it is. The 'I' below is
      // never reported, hence the zero byte expected from report().
      if (name == "sealbook-engine") ::kill(::getpid(), SIGKILL);
      return 0;
    });
    (void)install_update_package(package, folder.string());
    return 'I';
  });
  ASSERT_EQ(killed.report(), '\0');
  killed.kill();
  const std::string engine = (folder / "sealbook-engine").string();
  // Confirms that the kill really produced a mismatched pair. Without it the later checks on kept
  // files would pass or fail for another reason.
  ASSERT_TRUE(pdf_reader::engine_refuses_its_library(engine));
  // The engine already has its backup although its rename never came, so there are three: for
  // PDFium, the MuPDF library and the engine. The libraries' staged files became the real ones
  // through their renames, which leaves those of the engine and the executable.
  std::set<std::string> links, staged;
  for (const auto& name : names_in(folder)) {
    if (name.find(".old-") != std::string::npos) links.insert(name);
    if (name.find(".update-") != std::string::npos) staged.insert(name);
  }
  ASSERT_EQ(links.size(), 3u);   // of both libraries and the engine
  ASSERT_EQ(staged.size(), 2u);  // the engine and the executable, never renamed
  std::set<std::string> program_and_links(kProgramFiles.begin(), kProgramFiles.end());
  program_and_links.insert(links.begin(), links.end());
  // The backup has to contain the old library's actual bytes, since it is what would make the old
  // engine usable again.
  for (const auto& link : links) {
    if (link.rfind(".libsealbook_mupdf.so", 0) == 0) {
      EXPECT_EQ(read_file(folder / link), old_library);
    }
  }

  // A start removes nothing while the pair does not match, neither the backups nor the staged
  // files, and the folder still has all nine names.
  EXPECT_EQ(next_start_removes(data), 0);
  std::set<std::string> everything = program_and_links;
  everything.insert(staged.begin(), staged.end());
  EXPECT_EQ(names_in(folder), everything);

  // The second install clears the two leftover staged files but leaves the earlier backups. The
  // set of names shows too that it adds no backup of its own after succeeding.
  auto again = install_update_package(package, folder.string());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(names_in(folder), program_and_links);
  EXPECT_FALSE(pdf_reader::engine_refuses_its_library(engine));

  // With a matching pair the reason to keep the backups is gone, and the next start removes
  // exactly those three. The start after that finds nothing left to remove, so the count is 0.
  EXPECT_EQ(next_start_removes(data), 3);
  EXPECT_EQ(names_in(folder), std::set<std::string>(kProgramFiles.begin(), kProgramFiles.end()));
  EXPECT_EQ(next_start_removes(data), 0);
}

TEST(UpdateRestart, ExecsThePathReadAtStartAfterARename) {
  // The probe overwrites its own file, so it runs as a copy. On Linux the link to a running
  // program's file no longer gives a usable path once that file has been replaced, so the restart
  // has to use the path read beforehand.
  TempDir dir;
  const fs::path probe = dir.path / "probe";
  fs::copy_file(UPDATER_RESTART_PROBE, probe);
  fs::permissions(probe, fs::perms(0755));
  // The new file is a shell script that prints its first argument, so the word "after" shows that
  // the arguments were passed on as well. Standard error is merged in, which puts the reason for a
  // failed exec into the compared text.
  EXPECT_EQ(fixtures::command_output("'" + probe.string() + "' swap 2>&1"), "new program after\n");
}

}  // namespace
}  // namespace sealbook::shell
