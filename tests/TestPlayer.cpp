// The test player and its probes.
#include "TestPlayer.h"

#include <cstdio>
#include <cstring>

RegistrationSeen g_Registration;
int32_t g_CallbackResult;
DrawingCalls g_Drawing;
bool g_FailAllocation;

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

HMODULE LoadTintlamp()
{
    // TINTLAMP_TEST_DLL points the tests (and their children) at another build of the library.
    char other[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("TINTLAMP_TEST_DLL", other, sizeof other);
    if (n > 0 && n < sizeof other)
        return LoadLibraryA(other);
    return LoadLibraryA((ProgramDirectory() + kLibraryName).c_str());
}

int32_t __cdecl RecordRegistration(HostCookie cookie, uint32_t code, void* block)
{
    ++g_Registration.calls;
    g_Registration.cookie = cookie;
    g_Registration.code = code;
    memcpy(g_Registration.bytes, block, sizeof g_Registration.bytes);
    return g_CallbackResult;
}

int32_t CallEntryInit(EntryPoint entry, HostCookie cookie)
{
    uint8_t record[64];
    memset(record, 0x55, sizeof record);
    auto* init = reinterpret_cast<EntryInitRecord*>(record);
    init->cookie = cookie;
    init->callback = RecordRegistration;
    return entry(FourCC("init"), record);
}

VisualHandler StartVisual(HMODULE module, void** context)
{
    auto entry = FindExport<EntryPoint>(module, "iTunesPluginMain");
    g_Registration = {};
    g_CallbackResult = 0;
    if (!entry || CallEntryInit(entry, 1) != 0 || g_Registration.calls != 1)
        return nullptr;
    VisualHandler handler = reinterpret_cast<const RegistrationBlock*>(g_Registration.bytes)->record.handler;
    HandlerInitRecord init = {};
    if (!handler || handler(FourCC("init"), &init, nullptr) != 0)
        return nullptr;
    *context = init.context;
    return handler;
}

// esi, edi and ebx survive the call, so esi holds the stack pointer from before the arguments.
asm(R"(
    .text
    .globl _CallMeasured
_CallMeasured:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl %esp, %esi
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esi, %ecx
    subl %esp, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %esi, %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

static IMAGE_NT_HEADERS* NtHeaders(HMODULE module)
{
    auto* base = reinterpret_cast<uint8_t*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement)
{
    auto* base = reinterpret_cast<uint8_t*>(module);
    IMAGE_DATA_DIRECTORY dir = NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name; ++desc) {
        if (_stricmp(reinterpret_cast<char*>(base + desc->Name), dll) != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), function) != 0)
                continue;
            DWORD old;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<uintptr_t>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
            return previous;
        }
    }
    return nullptr;
}

uint8_t* FindSection(HMODULE module, const char* name, size_t* size)
{
    IMAGE_NT_HEADERS* nt = NtHeaders(module);
    IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (strncmp(reinterpret_cast<char*>(section->Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0) {
            *size = section->Misc.VirtualSize;
            return reinterpret_cast<uint8_t*>(module) + section->VirtualAddress;
        }
    }
    *size = 0;
    return nullptr;
}

uint8_t* SharedSectionOf(HMODULE module)
{
    size_t size = 0;
    uint8_t* section = FindSection(module, ".shared", &size);
    return size >= kCounterOffset + 4 ? section : nullptr;
}

// The real functions behind the wrappers.
static decltype(&GetDC) s_GetDC;
static decltype(&ReleaseDC) s_ReleaseDC;
static decltype(&FillRect) s_FillRect;
static decltype(&CreateSolidBrush) s_CreateSolidBrush;
static decltype(&DeleteObject) s_DeleteObject;
static void*(__cdecl* s_calloc)(size_t, size_t);

static HDC WINAPI CountGetDC(HWND window)
{
    ++g_Drawing.getDC;
    g_Drawing.dcWindow = window;
    return g_Drawing.dc = s_GetDC(window);
}

static int WINAPI CountReleaseDC(HWND window, HDC dc)
{
    ++g_Drawing.releaseDC;
    g_Drawing.releasedWindow = window;
    g_Drawing.releasedDC = dc;
    return s_ReleaseDC(window, dc);
}

static int WINAPI CountFillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    ++g_Drawing.fillRect;
    g_Drawing.filledDC = dc;
    g_Drawing.filled = *rect;
    g_Drawing.filledBrush = brush;
    return s_FillRect(dc, rect, brush);
}

static HBRUSH WINAPI CountCreateSolidBrush(COLORREF colour)
{
    ++g_Drawing.createBrush;
    g_Drawing.brushColour = colour;
    return g_Drawing.brush = s_CreateSolidBrush(colour);
}

static BOOL WINAPI CountDeleteObject(HGDIOBJ object)
{
    ++g_Drawing.deleteObject;
    g_Drawing.deletedObject = static_cast<HBRUSH>(object);
    return s_DeleteObject(object);
}

static void* __cdecl FailingCalloc(size_t count, size_t size)
{
    return g_FailAllocation ? nullptr : s_calloc(count, size);
}

void HookLibraryImports(HMODULE module)
{
    struct Hook {
        const char* dll;
        const char* function;
        void* wrapper;
        void** original;
    };
    const Hook hooks[] = {
        {"user32.dll", "GetDC", reinterpret_cast<void*>(CountGetDC), reinterpret_cast<void**>(&s_GetDC)},
        {"user32.dll", "ReleaseDC", reinterpret_cast<void*>(CountReleaseDC), reinterpret_cast<void**>(&s_ReleaseDC)},
        {"user32.dll", "FillRect", reinterpret_cast<void*>(CountFillRect), reinterpret_cast<void**>(&s_FillRect)},
        {"gdi32.dll", "CreateSolidBrush", reinterpret_cast<void*>(CountCreateSolidBrush),
         reinterpret_cast<void**>(&s_CreateSolidBrush)},
        {"gdi32.dll", "DeleteObject", reinterpret_cast<void*>(CountDeleteObject),
         reinterpret_cast<void**>(&s_DeleteObject)},
        {"msvcrt.dll", "calloc", reinterpret_cast<void*>(FailingCalloc), reinterpret_cast<void**>(&s_calloc)},
    };
    for (const Hook& hook : hooks) {
        void* original = PatchImport(module, hook.dll, hook.function, hook.wrapper);
        if (!original) {
            fprintf(stderr, "the library does not import %s from %s\n", hook.function, hook.dll);
            ExitProcess(3);
        }
        *hook.original = original;
    }
    g_Drawing = {};
    g_FailAllocation = false;
}

void SetTrackText(uint8_t* field, const std::string& text)
{
    field[0] = uint8_t(text.size());
    memcpy(field + 1, text.data(), text.size() < 255 ? text.size() : 255);
}

TrackRecord MakeTrack(const std::string& title, const std::string& artist, const std::string& album)
{
    TrackRecord track;
    memset(&track, 0x77, sizeof track);  // fields the library must not read as text
    memset(track.title, 0, sizeof track.title);
    memset(track.artist, 0, sizeof track.artist);
    memset(track.album, 0, sizeof track.album);
    SetTrackText(track.title, title);
    SetTrackText(track.artist, artist);
    SetTrackText(track.album, album);
    return track;
}

std::string Query(NowPlayingQuery query, const char* key)
{
    char buffer[512];
    memset(buffer, 0, sizeof buffer);
    strcpy(buffer, key);
    query(0, 0, buffer, 0, 0, 0);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

static LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1;  // leave the pixels to the test and the library
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateTestWindow(int width, int height)
{
    static bool registered;
    if (!registered) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = TestWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TintlampTestPlayer";
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        registered = RegisterClassA(&windowClass) != 0;
    }
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA("TintlampTestPlayer", "Lumawinky test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    UpdateWindow(window);
    PumpMessages();
    return window;
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void FillMarker(HWND window, COLORREF colour)
{
    PumpMessages();
    RECT client;
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

COLORREF PixelAt(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    COLORREF pixel = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return pixel;
}

ChildProcess StartChild(const std::string& arguments)
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return StartProgram(std::string("\"") + path + "\" " + arguments, false);
}

ChildProcess StartProgram(const std::string& commandLine, bool mergeErrors)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE stdinRead, stdinWrite, stdoutRead, stdoutWrite;
    CreatePipe(&stdinRead, &stdinWrite, &inherit, 0);
    CreatePipe(&stdoutRead, &stdoutWrite, &inherit, 0);
    SetHandleInformation(stdinWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdoutRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdinRead;
    startup.hStdOutput = stdoutWrite;
    startup.hStdError = mergeErrors ? stdoutWrite : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(0);
    ChildProcess child = {};
    if (CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        child.process = info.hProcess;
    }
    CloseHandle(stdinRead);
    CloseHandle(stdoutWrite);
    child.stdinWrite = stdinWrite;
    child.stdoutRead = stdoutRead;
    return child;
}

std::string ReadChildLine(ChildProcess* child)
{
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(child->stdoutRead, &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();  // a child writing in text mode
    return line;
}

std::string FinishChild(ChildProcess* child, DWORD* exitCode)
{
    CloseHandle(child->stdinWrite);
    std::string output;
    char chunk[4096];
    DWORD got;
    while (ReadFile(child->stdoutRead, chunk, sizeof chunk, &got, nullptr) && got > 0)
        output.append(chunk, got);
    CloseHandle(child->stdoutRead);
    *exitCode = 0xFFFFFFFF;
    if (child->process) {
        WaitForSingleObject(child->process, 60000);
        GetExitCodeProcess(child->process, exitCode);
        CloseHandle(child->process);
    }
    *child = {};
    return output;
}

void WaitForInputToClose()
{
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
}
