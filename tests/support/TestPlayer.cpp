// The test player and its probes.
#include "tests/support/TestPlayer.h"

#include <cstdio>
#include <cstring>

#include "apps/common/WinText.h"

RegistrationSeen g_Registration;
int32_t g_CallbackResult;
DrawingCalls g_Drawing;
bool g_FailAllocation;

std::string TestDirectory()
{
    return Utf8FromWide(ProgramDirectory());
}

std::wstring TintlampPath()
{
    wchar_t other[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TINTLAMP_TEST_DLL", other, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(other, n) : LibraryBesideProgram();
}

HMODULE LoadTintlamp()
{
    return LoadLibraryW(TintlampPath().c_str());
}

int32_t __cdecl RecordRegistration(HostCookie cookie, uint32_t code, void* block)
{
    ++g_Registration.calls;
    g_Registration.cookie = cookie;
    g_Registration.code = code;
    memcpy(g_Registration.bytes, block, sizeof g_Registration.bytes);
    return g_CallbackResult;
}

int32_t CallEntryInit(iTunesPluginMainProc entry, HostCookie cookie)
{
    return SendEntryInit(entry, cookie, RecordRegistration);
}

VisualHandler StartVisual(HMODULE module, void** context)
{
    auto entry = FindExport<iTunesPluginMainProc>(module, "iTunesPluginMain");
    g_Registration = {};
    g_CallbackResult = 0;
    RegistrationRecord registration;
    std::string error;
    if (!entry || CallEntryInit(entry, 1) != 0 || g_Registration.calls != 1 ||
        !AcceptRegistration(g_Registration.code, g_Registration.bytes, &registration, &error))
        return nullptr;
    if (CreateVisualInstance(registration.handler, context) != kResultDone)
        return nullptr;
    return registration.handler;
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

uint8_t* SharedSectionOf(HMODULE module)
{
    size_t size = 0;
    uint8_t* section = FindImageSection(module, ".shared", &size);
    return size >= sizeof(SharedSection) ? section : nullptr;
}

std::string AnswerWithin(GetNowPlayingInfoProc query, const char* key, const std::string& expected, uint32_t withinMs,
                         double* tookMs)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;) {
        std::string answer = QueryNowPlaying(query, key);
        QueryPerformanceCounter(&now);
        const double ms = 1000.0 * double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        if (answer == expected || ms >= withinMs) {
            if (tookMs)
                *tookMs = ms;
            return answer;
        }
        Sleep(0);
    }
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

HWND CreateTestWindow(int width, int height)
{
    return CreateDrawingWindow(width, height, L"Lumawinky test");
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

std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

std::string ReadInputLine()
{
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void WaitForInputToClose()
{
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
}
