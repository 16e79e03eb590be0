// A plug-in's result code in words.
#include "apps/common/ResultText.h"

#include "host/HostRecords.h"

std::string ResultText(int32_t result)
{
    const char* name = result == kResultNotHandled    ? "not handled"
                       : result == kResultOutOfMemory ? "out of memory"
                       : result == kResultParamError  ? "a parameter was wrong"
                                                      : "an error of the plug-in's own";
    return std::to_string(result) + " (" + name + ")";
}
