// Another program that holds a file open and shares it with no one, as an editor or a
// spreadsheet holds a comma-delimited file, for the Wine run: hold_unshared <file> <seconds>
// opens (or creates) the file, writes "held" and a line end to standard output once it holds
// it, and closes it after the seconds. Ends with 0, or 1 when the file cannot be had.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 1;
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\r\n", 6, &written, nullptr);
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000);
    ::CloseHandle(file);
    return 0;
}
