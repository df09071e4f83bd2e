// A Windows program started as a scheduler or a service starts it, without some of its standard
// handles, for the Wine run: start_closed <streams> <program> [arguments...], where streams
// holds i, o and e for standard input, output and error left out (none given to the program).
// Ends with the program's own exit code, or 200 when it cannot be started.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The command line of the program and its arguments, each quoted, as the program splits it.
std::wstring commandLineOf(int argc, wchar_t** argv) {
    std::wstring line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) line += L' ';
        line += L'"';
        line += argv[i];
        line += L'"';
    }
    return line;
}

HANDLE handleUnless(const wchar_t* streams, wchar_t stream, DWORD which) {
    return std::wcschr(streams, stream) != nullptr ? nullptr : ::GetStdHandle(which);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 200;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = handleUnless(argv[1], L'i', STD_INPUT_HANDLE);
    start.hStdOutput = handleUnless(argv[1], L'o', STD_OUTPUT_HANDLE);
    start.hStdError = handleUnless(argv[1], L'e', STD_ERROR_HANDLE);
    std::wstring line = commandLineOf(argc, argv);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                          &started))
        return 200;
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 200;
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return static_cast<int>(code);
}
