#pragma once
// Located game items. Every item holds an absolute address inside the game image; InitRVA assigns
// each one before any patch or rule reads it. Assigning logs "<type text>=<offset from the image
// base>", where the type text is part of the item's definition.
#include <cstdint>

#include "common/IDebugLog.h"

// Base of the game's main image (the process's main module), the origin of every game offset.
extern uintptr_t g_relocBase;

template <typename T>
class RelocAddr {
public:
    explicit constexpr RelocAddr(const char* typeText) : m_typeText(typeText) {}

    RelocAddr& operator=(uintptr_t address) {
        m_address = address;
        IDebugLog::Message("%s=%08X", m_typeText, static_cast<uint32_t>(address - g_relocBase));
        return *this;
    }

    uintptr_t GetUIntPtr() const { return m_address; }
    // A function-typed item converts to its function pointer (and so can be called).
    operator T() const { return reinterpret_cast<T>(m_address); }
    const char* TypeText() const { return m_typeText; }

private:
    const char* m_typeText;
    uintptr_t m_address = 0;
};

// The address of a pointer variable of the game; reading yields the variable's current value.
template <typename T>
class RelocPtr {
public:
    explicit constexpr RelocPtr(const char* typeText) : m_typeText(typeText) {}

    RelocPtr& operator=(uintptr_t address) {
        m_address = address;
        IDebugLog::Message("%s=%08X", m_typeText, static_cast<uint32_t>(address - g_relocBase));
        return *this;
    }

    uintptr_t GetUIntPtr() const { return m_address; }
    T operator*() const { return *reinterpret_cast<T*>(m_address); }
    operator T() const { return *reinterpret_cast<T*>(m_address); }
    const char* TypeText() const { return m_typeText; }

private:
    const char* m_typeText;
    uintptr_t m_address = 0;
};
