// COM1 driven from DOS in real program runs over --mcp-stdio: the modem's
// answers to a table of commands on a lone machine; then two programs, one
// hosting and one joining, call each other with ATD1 and auto-answer, talk
// in data mode and hang up with ATH (NO CARRIER on the other side); and the
// null-modem cable carries a line each way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "common/free_port.h"

namespace {

// A home whose COM1 carries `link` (1 null modem, 2 modem) and a game folder
// with the serial test program.
std::string MakeSerialHome(const std::string& root, const std::string& name, int link) {
    const std::string home = root + "/" + name;
    std::filesystem::create_directories(home + "/game");
    const EmbeddedFile* f = FindEmbeddedFile("SERTEST.COM");
    if (!f) return "";
    std::ofstream(home + "/game/SERTEST.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    if (!WriteScratchSettings(home, "[Machine]\nCOM1Link = " + std::to_string(link) + "\n")) return "";
    return home;
}

std::string OutputWhenDone(StdioProgram& p) {
    std::string text;
    for (int i = 0; i < 40000 && text.find("SER OK") == std::string::npos && text.find("SER FAIL") == std::string::npos;
         ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    return text;
}

// The program's "SER ..." lines but its checksum.
std::vector<std::string> SerLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("SER ", 0) == 0 && line.rfind("SER SUM ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

class SerialPrograms : public TempFolderTest {};

TEST_F(SerialPrograms, ModemCommandTableThroughCom1) {
    const std::string home = MakeSerialHome(dir_, "lone", 2);
    ASSERT_FALSE(home.empty()) << "SERTEST.COM is not built into the program";
    StdioProgram p;
    ASSERT_TRUE(p.Start(home, {"--run", "SERTEST.COM T", home + "/game"}));
    const std::string text = OutputWhenDone(p);
    ASSERT_NE(text.find("SER OK"), std::string::npos) << text;
    // Each command's echo, then the answer; V0 gives numeric codes until ATZ.
    const std::vector<std::string> want = {
        "SER ATS7?\\r\\r\\n050\\r\\n\\r\\nOK\\r\\n",
        "SER ATI\\r\\r\\nKorvane\\r\\n\\r\\nOK\\r\\n",
        "SER HELLO\\r\\r\\nERROR\\r\\n",
        "SER ATD1\\r\\r\\nBUSY\\r\\n",  // no session to call into
        "SER ATS0=2S0?\\r\\r\\n002\\r\\n\\r\\nOK\\r\\n",
        "SER ATV0I\\r\\r\\nKorvane\\r\\n0\\r",
        "SER ATZ\\r\\r\\nOK\\r\\n",
        "SER OK",
    };
    EXPECT_EQ(SerLines(text), want) << text;
}

TEST_F(SerialPrograms, TwoProgramsCallTalkAndHangUp) {
    const std::string host_home = MakeSerialHome(dir_, "host", 2);
    const std::string join_home = MakeSerialHome(dir_, "join", 2);
    ASSERT_FALSE(host_home.empty());
    ASSERT_FALSE(join_home.empty());
    const std::string port = std::to_string(FreePort());
    StdioProgram host, joiner;
    ASSERT_TRUE(host.Start(host_home, {"--host", port, "--run", "SERTEST.COM A", host_home + "/game"}));
    ASSERT_TRUE(
        joiner.Start(join_home, {"--join", "127.0.0.1:" + port, "--run", "SERTEST.COM D", join_home + "/game"}));
    const std::string called = OutputWhenDone(joiner);
    const std::string answered = OutputWhenDone(host);
    ASSERT_NE(answered.find("SER OK"), std::string::npos) << answered << "\n---\n" << called;
    ASSERT_NE(called.find("SER OK"), std::string::npos) << called << "\n---\n" << answered;
    // The answering side rings once, connects at the caller's 9600 baud,
    // gets the caller's line and, once the caller has escaped and hung up,
    // the three '+' (data until the guard time passed) and NO CARRIER.
    const std::vector<std::string> answer_side = {
        "SER CALL \\r\\nRING\\r\\n\\r\\nCONNECT 9600\\r\\n",
        "SER DATA HELLO 2\\r",
        "SER END +++\\r\\nNO CARRIER\\r\\n",
        "SER OK",
    };
    EXPECT_EQ(SerLines(answered), answer_side) << answered;
    const std::vector<std::string> call_side = {
        "SER CALL ATD1\\r\\r\\nCONNECT 9600\\r\\n",
        "SER DATA HELLO 1\\r",
        "SER ESCAPE \\r\\nOK\\r\\n",
        "SER HANGUP ATH\\r\\r\\nOK\\r\\n",
        "SER OK",
    };
    EXPECT_EQ(SerLines(called), call_side) << called;
}

TEST_F(SerialPrograms, TwoProgramsOverTheNullModemCable) {
    const std::string host_home = MakeSerialHome(dir_, "host", 1);
    const std::string join_home = MakeSerialHome(dir_, "join", 1);
    ASSERT_FALSE(host_home.empty());
    ASSERT_FALSE(join_home.empty());
    const std::string port = std::to_string(FreePort());
    StdioProgram host, joiner;
    ASSERT_TRUE(host.Start(host_home, {"--host", port, "--run", "SERTEST.COM 1", host_home + "/game"}));
    ASSERT_TRUE(
        joiner.Start(join_home, {"--join", "127.0.0.1:" + port, "--run", "SERTEST.COM 2", join_home + "/game"}));
    const std::string second = OutputWhenDone(joiner);
    const std::string first = OutputWhenDone(host);
    ASSERT_NE(first.find("SER OK"), std::string::npos) << first << "\n---\n" << second;
    ASSERT_NE(second.find("SER OK"), std::string::npos) << second << "\n---\n" << first;
    // The second side repeats its line from before the cable is joined, so
    // the first side may see the tail of an earlier repeat: what it got is
    // the end of a run of whole lines.
    const std::vector<std::string> got = SerLines(first);
    ASSERT_EQ(got.size(), 2u) << first;
    EXPECT_EQ(got[1], "SER OK");
    ASSERT_EQ(got[0].rfind("SER DATA ", 0), 0u) << got[0];
    const std::string data = got[0].substr(9), line = "LINE 2\\r";
    std::string repeats;
    while (repeats.size() < data.size()) repeats += line;
    EXPECT_TRUE(data.size() >= line.size() && repeats.compare(repeats.size() - data.size(), data.size(), data) == 0)
        << got[0];
    EXPECT_EQ(SerLines(second), (std::vector<std::string>{"SER DATA LINE 1\\r", "SER OK"}));
}

}  // namespace
