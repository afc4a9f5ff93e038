// orvanel-lab as a program: its command line, its lab file errors, and a run ended by SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "api/message.h"
#include "raw_client.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace orvanel::lab::testing {
namespace {

using nlohmann::json;
using orvanel::testing::BuildPath;
using orvanel::testing::ChildProcess;
using orvanel::testing::ChildResult;
using orvanel::testing::RunChild;
using orvanel::testing::Sandbox;

// Every test runs the built orvanel-lab program from the build tree as a separate child process,
// so the tests check its exit codes and its stdout and stderr text.
std::string LabProgram() { return BuildPath("tools/lab/orvanel-lab"); }

TEST(LabCommand, AWrongCommandLineShowsTheUsage) {
  // The cases are: no arguments, the unknown verb "serve", "run" with no lab file, "run" with two
  // lab files, "--record" with no FILE after it, and an unknown flag. Each one must exit with code
  // 2 and print the usage line.
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"serve", "lab.json"},
      {"run"},
      {"run", "a.json", "b.json"},
      {"run", "lab.json", "--record"},
      {"run", "lab.json", "--verbose"},
  };
  for (const auto& args : command_lines) {
    // The program path goes first, so args holds only what comes after it.
    std::vector<std::string> argv = {LabProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult result = RunChild(argv);
    // argv.size() includes the program path, so the empty command line reports 1 when it fails.
    EXPECT_EQ(result.exit_code, 2) << argv.size();
    EXPECT_NE(result.err.find("usage: orvanel-lab run LAB.json [--record FILE]"), std::string::npos)
        << result.err;
  }
}

TEST(LabCommand, ABadLabFileIsNamedAndRefused) {
  Sandbox sandbox;
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"api": {"servers": [{"address": "127.77.30.1", "clientIp": "10.1.2"}]}})",
       "bad.json: api.servers[0].clientIp: not a dotted-quad IPv4 address"},
      {R"({"api": )", "bad.json: not valid JSON"},
  };
  for (const Case& c : cases) {
    // Each case writes to the same name, so every expected message starts with "bad.json:". The
    // second write replaces the first.
    const std::string path = sandbox.Write("bad.json", c.text);
    ChildResult result = RunChild({LabProgram(), "run", path});
    EXPECT_EQ(result.exit_code, 2) << c.text;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // A path that does not exist is refused with the same exit code 2 as a file that cannot be
  // parsed.
  ChildResult missing = RunChild({LabProgram(), "run", sandbox.Path("missing.json")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("missing.json: cannot be read"), std::string::npos) << missing.err;
}

TEST(LabCommand, RunsServesRecordsAndStopsOnSigterm) {
  Sandbox sandbox;
  // The fixed "time" makes the ServerTime answer predictable. The two servers show that each
  // address gets its own API listener.
  const std::string lab_path = sandbox.Write("lab.json", R"({
    "time": "2025-01-01 10:04:58",
    "api": {"servers": [{"address": "127.77.31.1"}, {"address": "127.77.31.2"}]}
  })");
  const std::string record_path = sandbox.Path("records.jsonl");
  ChildProcess lab({LabProgram(), "run", lab_path, "--record", record_path});
  // Output up to "ready" lists one "api" line per server, each on port 65521.
  ASSERT_TRUE(lab.WaitForOutput("ready\n", kPatienceMs)) << lab.OutputSoFar();
  EXPECT_NE(lab.OutputSoFar().find("api 127.77.31.1:65521\napi 127.77.31.2:65521\n"),
            std::string::npos);

  RawClient client;
  // The client talks to the second server so that the record shows which server received the
  // message.
  ASSERT_TRUE(client.Connect("127.77.31.2"));
  ASSERT_TRUE(client.Greet());
  ASSERT_TRUE(client.SendMessage(api::kPresenceReport, R"({"appId":7})"));
  ASSERT_TRUE(client.SendMessage(api::kServerTime, R"({"default":""})"));
  // The first message that comes back must be the ServerTime answer, so the presence report must
  // get no answer.
  std::optional<std::vector<uint8_t>> answer = client.ReceiveMessage();
  ASSERT_TRUE(answer);
  // The first 16 bytes of the received message are skipped, and the JSON body is compared after
  // them.
  EXPECT_EQ(std::string(answer->begin() + 16, answer->end()),
            R"({"status":200,"time":"2025-01-01 10:04:58"})");

  // Records are written before the answer goes out.
  std::string records = orvanel::testing::ReadFile(record_path);
  const size_t newline = records.find('\n');
  ASSERT_NE(newline, std::string::npos) << records;
  // Records are JSON lines. The first line is the presence report and names the receiving server,
  // the command number and the parsed body.
  json first = json::parse(records.substr(0, newline));
  EXPECT_EQ(first["server"], "127.77.31.2");
  EXPECT_EQ(first["command"], 40007);
  EXPECT_EQ(first["body"], json({{"appId", 7}}));
  // The second record is matched as raw text, so "command" must come just before "body" and "body"
  // must end the line.
  EXPECT_NE(records.find(R"("command":10006,"body":{"default":""}})"), std::string::npos)
      << records;

  // A connection still open does not hold the stop up.
  lab.Kill(SIGTERM);
  // Wait gives up after kPatienceMs and sets timed_out. An exit code of 0 with "stopped" means
  // SIGTERM ended the run cleanly.
  ChildResult result = lab.Wait(kPatienceMs);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("stopped\n"), std::string::npos);
}

TEST(LabCommand, PrintsEveryNodeAndSourceListenerBeforeReady) {
  Sandbox sandbox;
  const std::string lab_path = sandbox.Write("lab.json", R"({
    "api": {"servers": [{"address": "127.77.32.1"}]},
    "rooms": [
      {"id": 1, "level": 1, "routeNodes": ["10.9.0.1"],
       "defenseNodes": [{"address": "127.77.32.11"}, {"address": "127.77.32.12"}]},
      {"id": 2, "level": 2, "routeNodes": ["10.9.0.2"],
       "defenseNodes": [{"address": "127.77.32.21"}]}
    ],
    "sources": [
      {"virtualIp": "127.77.33.1", "sourcePort": "7001-7002", "listen": "127.77.34.1"},
      {"virtualIp": "127.77.33.2", "sourcePort": "7001", "listen": "127.77.34.2", "kind": "game"}
    ]
  })");
  // There is no --record here, and the whole output up to "ready" is compared exactly.
  ChildProcess lab({LabProgram(), "run", lab_path});
  ASSERT_TRUE(lab.WaitForOutput("ready\n", kPatienceMs)) << lab.OutputSoFar();
  // The order is API listeners, then source listeners, then defense nodes in room order on port
  // 65522. "7001-7002" prints one line per port. Route nodes print nothing.
  EXPECT_EQ(lab.OutputSoFar(),
            "api 127.77.32.1:65521\n"
            "source 127.77.34.1:7001\n"
            "source 127.77.34.1:7002\n"
            "source 127.77.34.2:7001\n"
            "node 127.77.32.11:65522\n"
            "node 127.77.32.12:65522\n"
            "node 127.77.32.21:65522\n"
            "ready\n");
  lab.Kill(SIGTERM);
  ChildResult result = lab.Wait(kPatienceMs);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
}  // namespace orvanel::lab::testing
