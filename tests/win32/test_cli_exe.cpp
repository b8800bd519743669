// corvella-cli.exe (its path the only argument) run as cmd and PowerShell
// start it: a UTF-16 command line. Its arguments must arrive as UTF-8
// whatever the ANSI code page, so that --transliterate gets "é" and a
// refusal names the character. Runs in the host of the fixture wine_host,
// where the line it sends comes back to a socket on the chat port.

#include "wire/Frame.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::wstring g_cli;

struct TRun
{
    DWORD Status = 0;
    std::string Errors;   // standard error, as the bytes written
};

// Runs the program with the command line's arguments after its name.
TRun RunCli(const std::wstring &arguments)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    TRun run;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    std::wstring line = L"\"" + g_cli + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(g_cli.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return run;
    }
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.Errors.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &run.Status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

TEST(CliExe, RefusalsNameTheCharactersOfAUtf16CommandLine)
{
    const struct
    {
        const wchar_t *Arguments;
        const char *Named;
    } cases[] = {
        {L"send caf\u00e9", "character 4, \"\u00e9\" (U+00E9), is not ASCII"},
        {L"send \u20ac5", "character 1, \"\u20ac\" (U+20AC), is not ASCII"},
        {L"send --transliterate \"caf\u00e9 \u4e2d\"", "character 6, \"\u4e2d\" (U+4E2D), has no ASCII form"},
        {L"send --to \u00c9MILE hello", "--to: character 1, \"\u00c9\" (U+00C9), is not ASCII"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "send arguments " << c.Named);
        const TRun run = RunCli(c.Arguments);
        EXPECT_EQ(run.Status, 1u);
        // Narrow literals are UTF-8, as the program writes its messages.
        EXPECT_NE(run.Errors.find(c.Named), std::string::npos) << run.Errors;
        EXPECT_EQ(run.Errors.find("not UTF-8"), std::string::npos) << run.Errors;
    }
}

TEST(CliExe, TransliteratesAUtf16Argument)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8290);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << WSAGetLastError();
    const DWORD wait = 10000;   // a bound for a lost datagram only
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&wait), sizeof wait);

    const TRun run = RunCli(L"send --transliterate \"caf\u00e9 cr\u00e8me\"");
    EXPECT_EQ(run.Status, 0u) << run.Errors;
    std::string text;
    char buffer[2048];
    for (;;) {
        const int got = recv(listener, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0) << "no chat line came: " << WSAGetLastError();
        const corvella::TFrameFields fields = corvella::SplitFrame(corvella::SeptetUnpack(std::string(buffer, got)));
        if (fields[1] == "M") {
            text = fields[5];
            break;
        }
    }
    EXPECT_EQ(text, "cafe creme");
    closesocket(listener);
    WSACleanup();
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cli_exe_tests CORVELLA_CLI_EXE\n");
        return 2;
    }
    // A Unix path reaches wine's programs as it is; its Z: drive is /.
    g_cli = argv[1];
    if (!g_cli.empty() && g_cli[0] == L'/')
        g_cli = L"Z:" + g_cli;
    return RUN_ALL_TESTS();
}
