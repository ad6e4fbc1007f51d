// ResolveRVAData over a real image: this program's own, with every signature planted in it, and a
// hand-made image whose header overstates its code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ScanRows.h"
#include "address/BytePattern.h"
#include "address/RVAData.h"
#include "common/IDebugLog.h"

namespace {

uintptr_t ImageBase() { return reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)); }

uint32_t SizeOfCode(uintptr_t base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfCode;
}

// The log's own conversions are the Microsoft run-time's (%p in upper case, %I64X), so the expected
// lines are formatted by that run-time too, not by the C library's portable printf.
std::string Format(const char* fmt, ...) {
    char buf[1024] = {};
    va_list args;
    va_start(args, fmt);
    _vsnprintf(buf, sizeof(buf) - 1, fmt, args);
    va_end(args);
    return buf;
}

// The log of everything resolved between construction and Lines().
class CapturedLog {
public:
    CapturedLog() { IDebugLog::Open(SCAN_LOG); }
    ~CapturedLog() { IDebugLog::Close(); }
    std::vector<std::string> Lines() {
        IDebugLog::Close();
        std::vector<std::string> lines;
        std::ifstream in(SCAN_LOG);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
};

std::shared_ptr<RVAData> Record(const char* name, const char* signature, int32_t offset = 0, int32_t dispOffset = 0,
                                int32_t instrLength = 0) {
    auto data = std::make_shared<RVAData>();
#if TALVANE_AE
    data->name = name;
#else
    (void)name;
#endif
    data->signature = signature;
    data->offset = offset;
    data->dispOffset = dispOffset;
    data->instrLength = instrLength;
    return data;
}

// The five lines of one resolved record.
std::vector<std::string> ScanLines(const char* name, const char* signature, uintptr_t address,
                                   uintptr_t base = ImageBase()) {
#if !TALVANE_AE
    (void)name;
#endif
    return {
        "---",
#if TALVANE_AE
        Format("name: %s sig: %s", name, signature),
#else
        Format("sig: %s", signature),
#endif
        Format("effective address: %p", reinterpret_cast<void*>(address)),
        Format("RVAScan: 0x%08X", static_cast<uint32_t>(address - base)),
        "---",
    };
}

struct Table {
    const char* title;
    const ScanRow* rows;
    std::size_t count;
};
const Table kTables[] = {
    {"1.6", kRuntime16Rows, sizeof(kRuntime16Rows) / sizeof(kRuntime16Rows[0])},
    {"1.5", kRuntime15Rows, sizeof(kRuntime15Rows) / sizeof(kRuntime15Rows[0])},
};

}  // namespace

TEST(ResolveRVAData, EveryTableRowLandsOnItsPlantedItem) {
    ASSERT_EQ(kTables[0].count, 11u);
    ASSERT_EQ(kTables[1].count, 17u);
    const uintptr_t rangeLast = ImageBase() + SizeOfCode(ImageBase());

    CapturedLog log;
    std::vector<std::string> expectedLines;
    for (const Table& table : kTables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const ScanRow& row = table.rows[i];
            const uintptr_t planted = reinterpret_cast<uintptr_t>(row.planted);
            ASSERT_LE(planted, rangeLast) << row.name << ": planted outside the searched range";

            auto data = Record(row.name, row.signature, row.offset, row.dispOffset, row.instrLength);
            ResolveRVAData(data);
            EXPECT_EQ(data->effectiveAddress, reinterpret_cast<uintptr_t>(row.expected))
                << table.title << " row " << i + 1 << " " << row.name;
            const auto lines = ScanLines(row.name, row.signature, reinterpret_cast<uintptr_t>(row.expected));
            expectedLines.insert(expectedLines.end(), lines.begin(), lines.end());
        }
    }
    EXPECT_EQ(log.Lines(), expectedLines);
}

TEST(ResolveRVAData, FollowsRipRelativeOperands) {
    // The rows that name a variable or a called function land on it, not on the instruction.
    for (const Table& table : kTables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const ScanRow& row = table.rows[i];
            if (!row.dispOffset) continue;
            auto data = Record(row.name, row.signature, row.offset, row.dispOffset, row.instrLength);
            ResolveRVAData(data);
            EXPECT_NE(data->effectiveAddress, reinterpret_cast<uintptr_t>(row.planted + row.offset)) << row.name;
            EXPECT_EQ(data->effectiveAddress, reinterpret_cast<uintptr_t>(row.expected)) << row.name;
        }
    }
    EXPECT_EQ(kRuntime16Rows[8].expected, scan_fn_GetLevel);
    EXPECT_EQ(kRuntime15Rows[0].expected, scan_var_t1);
}

TEST(ResolveRVAData, SecondResolutionComesFromTheCache) {
    const ScanRow& row = kRuntime16Rows[5];  // ImprovePlayerSkillPoints
    auto data = Record(row.name, row.signature);
    ResolveRVAData(data);
    ASSERT_EQ(data->effectiveAddress, reinterpret_cast<uintptr_t>(row.planted));

    // A new pattern of the same text is resolved as it is parsed: no search.
    BytePattern again(row.signature);
    EXPECT_TRUE(again.Done());
    ASSERT_EQ(again.Matches().size(), 1u);
    EXPECT_EQ(again.Matches()[0], reinterpret_cast<uintptr_t>(row.planted));

    auto second = Record(row.name, row.signature, 3);
    ResolveRVAData(second);
    EXPECT_EQ(second->effectiveAddress, reinterpret_cast<uintptr_t>(row.planted) + 3);
}

TEST(ResolveRVAData, MissingSignatureGivesZero) {
    // Nowhere in this program's code; a dispOffset is not followed from 0.
    const char* sig = "D6 6F 9A 31 E4 C7 02 5B 8E 11 F0 3D 7A 29 B4 63";
    CapturedLog log;
    auto data = Record("Missing", sig, 20, 3, 7);
    ResolveRVAData(data);
    EXPECT_EQ(data->effectiveAddress, 0u);
    const auto lines = log.Lines();
    EXPECT_EQ(lines, ScanLines("Missing", sig, 0));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "effective address: 0000000000000000");
    EXPECT_EQ(ScanLines("Planted", sig, 0x14000ABCDULL)[2], "effective address: 000000014000ABCD");
    EXPECT_EQ(lines[3], Format("RVAScan: 0x%08X", static_cast<uint32_t>(0 - ImageBase())));
}

TEST(ResolveRVAData, EmptySignatureMatchesAtTheImageBase) {
    CapturedLog log;
    auto data = Record("Empty", "", 0x40);
    ResolveRVAData(data);
    EXPECT_EQ(data->effectiveAddress, ImageBase() + 0x40);
    EXPECT_EQ(log.Lines(), ScanLines("Empty", "", ImageBase() + 0x40));
}

TEST(ResolveRVAData, NoSignatureWarnsAndGivesZero) {
    CapturedLog log;
    auto data = Record("Unsigned", nullptr, 4);
    std::vector<std::string> expected = {"Warning: No signature and no addresses for runtime."};
#if !TALVANE_AE
    data->runtimeOffsets[0x01060280] = 0x00ABCDEF;  // another runtime's offset: listed, not taken
    expected.push_back("Runtime version: 01060280 \tAddress: 00ABCDEF");
#endif
    ResolveRVAData(data);
    EXPECT_EQ(data->effectiveAddress, 0u);
    EXPECT_EQ(log.Lines(), expected);
}

#if !TALVANE_AE
TEST(ResolveRVAData, RuntimeTableEntryWinsWithoutSearchOrLog) {
    CapturedLog log;
    auto data = Record(nullptr, kRuntime15Rows[8].signature);
    data->runtimeOffsets[0x01060280] = 0x1000;
    data->runtimeOffsets[0x01050610] = 0x2345;  // 1.5.97, the runtime this build serves
    ResolveRVAData(data);
    EXPECT_EQ(data->effectiveAddress, ImageBase() + 0x2345);
    EXPECT_TRUE(log.Lines().empty());
}
#endif

// A hand-made image: two committed pages with a PE header that claims far more code than the
// image holds. Reading past the image would fault, since nothing is mapped right behind it.
TEST(ResolveRVAData, RangeEndsAtSizeOfCodeAndNeverLeavesTheImage) {
    constexpr DWORD kImageSize = 0x2000;
    auto* image = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(VirtualAlloc(image, kImageSize, MEM_COMMIT, PAGE_READWRITE), nullptr);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(image);
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    dos->e_lfanew = 0x80;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(image + 0x80);
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    nt->OptionalHeader.SizeOfImage = kImageSize;

    const uint8_t tail[] = {0x9C, 0x3E, 0x71, 0xB5};
    std::memcpy(image + kImageSize - sizeof(tail), tail, sizeof(tail));
    const uint8_t edge[] = {0x6D, 0xA4, 0x52};
    std::memcpy(image + 0x1000, edge, sizeof(edge));

    struct Case {
        DWORD sizeOfCode;
        const char* signature;
        uintptr_t expected;  // offset in the image, 0 for not found
    } cases[] = {
        // The first byte of a match may be the range's very last address.
        {0x1000, "6D A4 52 #r1", 0x1000},
        {0x0FFF, "6D A4 52 #r2", 0},
        // A SizeOfCode past the image: the image's last bytes are still found, but no compare
        // runs past the image's end.
        {0x7FFFFFFF, "9C 3E 71 B5 #r3", kImageSize - 4},
        {0x7FFFFFFF, "3E 71 B5 ? #r4", 0},
        {0x7FFFFFFF, "B5 ? ? ? ? ? ? ? #r5", 0},
    };
    for (const Case& c : cases) {
        nt->OptionalHeader.SizeOfCode = c.sizeOfCode;
        SetScanModuleForTests(reinterpret_cast<HMODULE>(image));
        auto data = Record("Planted", c.signature);
        ResolveRVAData(data);
        const uintptr_t expected = c.expected ? reinterpret_cast<uintptr_t>(image) + c.expected : 0;
        EXPECT_EQ(data->effectiveAddress, expected) << c.signature;
    }
    SetScanModuleForTests(nullptr);
}

// The displacement an item follows is part of the game's code: where its four bytes lie outside
// the image (unmapped, or another allocation's memory), nothing there names the item, so the item
// counts as not found rather than landing somewhere made up.
TEST(ResolveRVAData, DisplacementOutsideTheImageLeavesTheItemUnresolved) {
    constexpr DWORD kImageSize = 0x2000;
    // 64 KiB reserved in front of the image and behind it; the page right behind it is committed
    // in one case only, as another allocation would be.
    auto* reservation = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x30000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(reservation, nullptr);
    uint8_t* image = reservation + 0x10000;
    ASSERT_NE(VirtualAlloc(image, kImageSize, MEM_COMMIT, PAGE_READWRITE), nullptr);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(image);
    dos->e_lfanew = 0x80;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(image + 0x80);
    nt->OptionalHeader.SizeOfImage = kImageSize;
    nt->OptionalHeader.SizeOfCode = kImageSize - 1;
    const uintptr_t base = reinterpret_cast<uintptr_t>(image);

    // mov rcx, [rip+disp32] with its opcode bytes as the image's last three, and once inside.
    const uint8_t tail[] = {0xE3, 0x71, 0x48, 0x8B, 0x0D};
    std::memcpy(image + kImageSize - sizeof(tail), tail, sizeof(tail));
    const uint8_t inside[] = {0x5A, 0xC6, 0x39, 0x48, 0x8B, 0x0D, 0x10, 0x00, 0x00, 0x00};
    std::memcpy(image + 0x1000, inside, sizeof(inside));

    struct Case {
        const char* what;
        bool commitBehind;  // the page behind the image holds another allocation
        const char* signature;
        int32_t offset;
        uintptr_t expected;  // offset in the image, 0 for not found
    } cases[] = {
        {"inside", false, "5A C6 39 48 8B 0D #w1", 3, 0x1000 + 3 + 7 + 0x10},
        {"behind, unmapped", false, "E3 71 48 8B 0D #w2", 2, 0},
        {"behind, mapped", true, "E3 71 48 8B 0D #w3", 2, 0},
        {"in front, unmapped", false, "5A C6 39 #w4", -0x1010, 0},
        // The displacement is the image's last four bytes (71 48 8B 0D): still inside, so read.
        {"the last four bytes", false, "E3 71 48 8B 0D #w5", -2, kImageSize + 0x0D8B4871},
    };
    for (const Case& c : cases) {
        if (c.commitBehind) {
            auto* behind = static_cast<uint8_t*>(VirtualAlloc(image + kImageSize, 0x1000, MEM_COMMIT, PAGE_READWRITE));
            ASSERT_NE(behind, nullptr);
            const int32_t disp = -0x800;  // would land inside the image, on nothing
            std::memcpy(behind, &disp, sizeof(disp));
        }
        SetScanModuleForTests(reinterpret_cast<HMODULE>(image));
        CapturedLog log;
        auto data = Record("Operand", c.signature, c.offset, 3, 7);
        ResolveRVAData(data);
        const uintptr_t expected = c.expected ? base + c.expected : 0;
        EXPECT_EQ(data->effectiveAddress, expected) << c.what;
        EXPECT_EQ(log.Lines(), ScanLines("Operand", c.signature, expected, base)) << c.what;
    }
    SetScanModuleForTests(nullptr);
    // The displacements were read through a changed protection, which is given back: the game's
    // code pages are not left writable.
    MEMORY_BASIC_INFORMATION info = {};
    ASSERT_NE(VirtualQuery(image + 0x1000, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    VirtualFree(reservation, 0, MEM_RELEASE);
}

// One pass for a table ahead of its rows: the rows then come from the cache, logged as before,
// and a signature the pass did not find is not searched for again.
TEST(ResolveSignatureSet, RowsComeFromTheCacheAndAMissOfThePassStaysAMiss) {
    constexpr DWORD kImageSize = 0x3000;
    auto* image = static_cast<uint8_t*>(VirtualAlloc(nullptr, kImageSize, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(image, nullptr);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(image);
    dos->e_lfanew = 0x80;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(image + 0x80);
    nt->OptionalHeader.SizeOfImage = kImageSize;
    nt->OptionalHeader.SizeOfCode = kImageSize - 1;
    const uint8_t first[] = {0x4E, 0x21, 0xA7, 0x6B, 0x19};
    const uint8_t second[] = {0xB3, 0x5D, 0x02, 0xEE};
    std::memcpy(image + 0x2F00, first, sizeof(first));
    std::memcpy(image + 0x1400, first, sizeof(first));  // the lower one is the answer
    std::memcpy(image + 0x2FFC, second, sizeof(second));  // the image's last four bytes
    const char* firstSig = "4E 21 A7 6B 19 #s1";
    const char* secondSig = "B3 5D 02 EE #s2";
    const char* missingSig = "C8 17 93 F0 #s3";
    SetScanModuleForTests(reinterpret_cast<HMODULE>(image));
    const uintptr_t base = reinterpret_cast<uintptr_t>(image);

    {
        CapturedLog log;
        ResolveSignatureSet({firstSig, nullptr, secondSig, missingSig, firstSig});
        EXPECT_TRUE(log.Lines().empty());
    }
    BytePattern cached(firstSig);
    EXPECT_TRUE(cached.Done());
    EXPECT_EQ(cached.Matches(), std::vector<uintptr_t>{base + 0x1400});

    // The missing signature appears only now: its row is not searched for again.
    const uint8_t missing[] = {0xC8, 0x17, 0x93, 0xF0};
    std::memcpy(image + 0x2000, missing, sizeof(missing));
    CapturedLog log;
    std::vector<std::string> expected;
    struct Row {
        const char* signature;
        uintptr_t address;
    } rows[] = {{firstSig, base + 0x1400}, {secondSig, base + 0x2FFC}, {missingSig, 0}};
    for (const Row& row : rows) {
        auto data = Record("Row", row.signature);
        ResolveRVAData(data);
        EXPECT_EQ(data->effectiveAddress, row.address) << row.signature;
        const auto lines = ScanLines("Row", row.signature, row.address, base);
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    SetScanModuleForTests(nullptr);
    EXPECT_EQ(log.Lines(), expected);
    VirtualFree(image, 0, MEM_RELEASE);
}
