// The floor of an extractor under Wine: reads the archive (argv[1]) whole, then creates
// 256 files 0.bmp to 255.bmp in the folder argv[3] and writes argv[2] bytes into each,
// one write a file, with nothing but kernel32's calls.
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    HANDLE in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (in == INVALID_HANDLE_VALUE) return 1;
    DWORD size = GetFileSize(in, 0), got = 0;
    char* all = (char*)HeapAlloc(GetProcessHeap(), 0, size + 1);
    if (!all || !ReadFile(in, all, size, &got, 0) || got != size) return 1;
    CloseHandle(in);
    DWORD n = (DWORD)atol(argv[2]);
    char* page = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n);
    if (!page) return 1;
    char name[MAX_PATH];
    int at = lstrlenA(argv[3]);
    if (at > MAX_PATH - 16) return 2;
    lstrcpyA(name, argv[3]);
    name[at++] = '\\';
    for (int i = 0; i < 256; i++) {
        int k = at;
        if (i >= 100) name[k++] = (char)('0' + i / 100);
        if (i >= 10) name[k++] = (char)('0' + i / 10 % 10);
        name[k++] = (char)('0' + i % 10);
        lstrcpyA(name + k, ".bmp");
        HANDLE out = CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
        DWORD done = 0;
        if (out == INVALID_HANDLE_VALUE || !WriteFile(out, page, n, &done, 0) || done != n) return 1;
        CloseHandle(out);
    }
    return 0;
}
