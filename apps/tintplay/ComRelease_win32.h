// Releasing a COM interface pointer that may be null, and forgetting it.
#pragma once

template <typename T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}
