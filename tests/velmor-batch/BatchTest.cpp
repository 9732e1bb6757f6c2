// velmor-batch's logic on hand-made inputs: records of each kind of ending
// (older records without the newer fields among them), echo output as a
// run leaves it, lists with a port given twice, the CSV's quoting.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "Batch.h"

namespace batch {
namespace {

Job Ended(int code, const char* record) {
    Job j;
    j.port = "3";
    j.started = true;
    j.code = code;
    j.timeLimit = 900;
    j.record = record ? nlohmann::json::parse(record) : nlohmann::json(nullptr);
    return j;
}

TEST(BatchReason, ComesFromTheRecordsOwnWords) {
    struct Case {
        const char* what;
        int code;
        const char* record;
        const char* reason;
    };
    const Case cases[] = {
        {"port that did not open", 2,
         R"({"sessions":[{"port_error":"COM3 does not open: no such port","line_seen":null,"status_lines":[]}]})",
         "COM3 does not open: no such port"},
        {"no Starter, a silent line", 3,
         R"({"sessions":[{"port_error":null,"line_seen":{"kind":"silent","bytes":0,"faults":0},
             "status_lines":[{"text":"Connecting","status":"","error":false},
                             {"text":"NO RS connection","status":"","error":true}]}]})",
         "NO RS connection: no byte came back"},
        {"no Starter, bytes came back", 3,
         R"({"sessions":[{"line_seen":{"kind":"bytes","bytes":517,"faults":0},"status_lines":[]}]})",
         "bytes came back (517), but no Starter answered"},
        {"no Starter, faults", 3, R"({"sessions":[{"line_seen":{"kind":"faults","bytes":90,"faults":4}}]})",
         "4 Starter faults"},
        {"file refused by a check", 1,
         R"({"sessions":[{"file":{"accepted":false,"refusal":{"check":"size",
             "text":"ATTENTION: selected file is not a CORVANT program file !!!"}},"end_reason":null}]})",
         "ATTENTION: selected file is not a CORVANT program file !!! (size)"},
        {"session ended by a box", 1,
         R"({"sessions":[{"file":{"accepted":true,"refusal":null},"end_reason":"Program in file does not match panel type !",
             "status_lines":[{"text":"File checking","status":"ok","error":false}]}]})",
         "Program in file does not match panel type !"},
        {"older record: the last line that failed", 0,
         R"({"sessions":[{"status_lines":[{"text":"Erasing flash","status":"ok","error":false},
             {"text":"Verification","status":"ERROR @0x01000","error":true},
             {"text":"Programming error !!!","status":"","error":true},
             {"text":"Try again.","status":"","error":false}]}],"exit":{"code":0,"meaning":"nothing decided"}})",
         "Programming error !!!"},
        {"the last session counts", 3,
         R"({"sessions":[{"port_error":"COM3 does not open: it is in use by another program"},
                         {"port_error":null,"line_seen":{"kind":"silent","bytes":0,"faults":0}}]})",
         "no byte came back"},
        {"a box and no session", 1,
         R"({"sessions":[],"boxes":[{"text":"Selected file does not exist","answer":"ok","session":null}],
             "exit":{"code":1,"meaning":"the firmware file did not open or failed its checks"}})",
         "Selected file does not exist"},
        {"nothing but the code", 4, R"({"sessions":[{"status_lines":[]}],"exit":{"code":4,"meaning":"update failed"}})",
         "update failed"},
        {"written", 6,
         R"({"sessions":[{"status_lines":[{"text":"Verification","status":"ERROR","error":true}]}],"exit":{"code":6}})",
         ""},
        {"unchanged", 5, R"({"sessions":[{"end_reason":null}],"exit":{"code":5}})", ""},
        {"no record", 6, nullptr, "it wrote no record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Reason(Ended(c.code, c.record)), c.reason);
    }
}

TEST(BatchReason, AKilledRunNamesTheBoundAndItsStage) {
    Job j = Ended(-1, nullptr);
    j.killed = true;
    j.stage = "Programming flash 45%";
    EXPECT_EQ(Result(j), "killed");
    EXPECT_EQ(Reason(j), "at the time bound of 900 s, during Programming flash 45%");
    j.stage.clear();
    EXPECT_EQ(Reason(j), "at the time bound of 900 s");
    j.interrupted = true;
    EXPECT_EQ(Reason(j), "the batch was interrupted");

    Job never;
    never.port = "4";
    never.error = "No such file or directory";
    EXPECT_EQ(Result(never), "not started");
    EXPECT_EQ(Reason(never), "No such file or directory");
}

TEST(BatchEcho, TheLineUnderWayWithItsPercentage) {
    struct Case {
        const char* what;
        std::string output;
        const char* stage;
    };
    const Case cases[] = {
        {"nothing yet", "", ""},
        {"drawn in place",
         "\r\x1b[K   Connecting\r\x1b[K   Connecting                        ok\n"
         "\r\x1b[K   Programming flash\r\x1b[K   Programming flash                 12%"
         "\r\x1b[K   Programming flash                 45%",
         "Programming flash 45%"},
        {"a line ended: the last one", "   File checking                     ok\n   Erasing flash                     ok\n",
         "Erasing flash ok"},
        {"markers and colour out", "\r\x1b[K ! NO RS connection  \x1b[1;31mERROR\x1b[0m\n", "NO RS connection ERROR"},
        {"rewritten", "   Connecting\n~  Connecting at 115200 baud\r\n", "Connecting at 115200 baud"},
        {"other output before", "some text\n\r\x1b[K   Reading panel                     7%", "Reading panel 7%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EchoStage(c.output), c.stage);
    }
}

TEST(BatchEcho, TheOutputLogReadsAsPlainLines) {
    EXPECT_EQ(PlainEcho("\r\x1b[K   Connecting\r\x1b[K   Connecting  12%\r\x1b[K   Connecting  ok\n"
                        "Selected file does not exist\r\n"
                        "\r\x1b[K ! Verification  \x1b[1;31mERROR @0x01000\x1b[0m\n"
                        "\r\x1b[K   Programming flash  45%"),
              "   Connecting  ok\nSelected file does not exist\n ! Verification  ERROR @0x01000\n   Programming flash  45%");
    EXPECT_EQ(PlainEcho(""), "");
}

TEST(BatchPorts, APortGivenTwiceIsNamedWithItsLine) {
    std::vector<Job> jobs;
    Job first;
    first.port = PortNumber("com3");
    first.given = "the command line (com3)";
    jobs.push_back(first);
    std::istringstream list("port,options\n# the shop floor\nCOM4,\n\nCOM5, -x\n3,\n");
    std::string error;
    ASSERT_TRUE(ReadPortList(list, "list.csv", jobs, error)) << error;
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[2].options, std::vector<std::string>{"-x"});
    EXPECT_EQ(PortGivenTwice(jobs).rfind("COM3 is given twice: line 6 of list.csv, and before at the command line (com3)", 0),
              0u)
        << PortGivenTwice(jobs);
    jobs.pop_back();
    EXPECT_EQ(PortGivenTwice(jobs), "");

    std::istringstream bad("COM1\nprinter\n");
    EXPECT_FALSE(ReadPortList(bad, "bad.csv", jobs, error));
    EXPECT_EQ(error, "line 2: no port number: printer");
}

TEST(BatchTool, ABareNameOnPathThenBesideTheBatch) {
    const std::set<std::string> files{"/usr/bin/velmor-fr", "/opt/velmor/velmor-nl", "C:\\tools\\velmor-fr.exe",
                                      "./velmor-fr"};
    auto exists = [&](const std::string& f) { return files.count(f) > 0; };
    EXPECT_EQ(FindTool("velmor-fr", "/bin:/usr/bin", ':', "/opt/velmor", "", exists), "/usr/bin/velmor-fr");
    EXPECT_EQ(FindTool("velmor-nl", "/bin:/usr/bin", ':', "/opt/velmor/", "", exists), "/opt/velmor/velmor-nl");
    EXPECT_EQ(FindTool("velmor-xx", "/bin:/usr/bin", ':', "/opt/velmor", "", exists), "");
    EXPECT_EQ(FindTool("velmor-fr", "::/bin", ':', "", "", exists), "") << "an empty PATH entry is not the current folder";
    EXPECT_EQ(FindTool("./velmor-fr", "", ':', "/opt/velmor", "", exists), "./velmor-fr");
    EXPECT_EQ(FindTool("velmor-fr", "C:\\Windows;C:\\tools", ';', "", ".exe", exists), "C:\\tools\\velmor-fr.exe");
    EXPECT_EQ(FindTool("velmor-fr.exe", "C:\\tools\\", ';', "", ".exe", exists), "C:\\tools\\velmor-fr.exe");
}

TEST(BatchCsv, FieldsQuotedAsRfc4180) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"COM3", "COM3"},
        {"CORVANT B4 v1.21", "CORVANT B4 v1.21"},
        {"a, b", "\"a, b\""},
        {"say \"no\"", "\"say \"\"no\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CsvField(c.in), c.out);
    }
}

TEST(BatchCsv, AHeaderRowAndEmptyFieldsEmpty) {
    Row written{"COM1", "CORVANT B4", "CORVANT B4 v1.20", "CORVANT B4 v1.21", "6 written", "", 71.25, 0x5706};
    Row failed{"COM2", "", "", "", "2 port failed", "COM2 does not open: no such port, \"COM2\"", 0.04, 2};
    Row never{"COM3", "", "", "", "not started", "", 0, -1};
    EXPECT_EQ(Csv({written, failed, never}),
              "port,panel,before,after,exit_code,result,reason,duration_s\n"
              "COM1,CORVANT B4,CORVANT B4 v1.20,CORVANT B4 v1.21,22278,6 written,,71.2\n"
              "COM2,,,,2,2 port failed,\"COM2 does not open: no such port, \"\"COM2\"\"\",0.0\n"
              "COM3,,,,,not started,,0.0\n");
    // The table shows a dash for what is not known and the reason last.
    const std::string table = Table({written, failed});
    EXPECT_NE(table.find("COM2  -  "), std::string::npos) << table;
    EXPECT_NE(table.find("- -> -"), std::string::npos) << table;
    EXPECT_NE(table.find("0.0 s     COM2 does not open"), std::string::npos) << table;
}

}  // namespace
}  // namespace batch
