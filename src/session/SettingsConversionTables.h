#pragma once
// Where the settings format conversions find and put their bytes, one row
// per panel type code 0-8. A conversion that does not concern a panel type
// has no row for it (an empty optional). Every address is a settings memory
// address; the memory is 1 unless a row says otherwise.
#include <array>
#include <cstdint>
#include <optional>

namespace velmor::conversion {

constexpr std::size_t kPanelTypes = 9;

template <class Row>
using ByType = std::array<std::optional<Row>, kPanelTypes>;

// The row of a panel type, or nullptr when there is none (or the type is
// not a panel type at all).
template <class Row>
constexpr const Row* RowFor(const ByType<Row>& table, std::uint8_t panelType) {
    return panelType < kPanelTypes && table[panelType] ? &*table[panelType] : nullptr;
}

// --- 1: wireless temperature settings, 1.08 / 1.09 ------------------------
// 48 device slots. The device table (one type byte per slot) and the serial
// table (three bytes per slot, least significant first) are in memory 2, the
// settings table (three bytes per slot) in memory 1. Each table is read in
// three pieces of 48 bytes (the device table in one); the settings table is
// written back in three 64-byte pieces that cover its 144 bytes, then the
// sums of the two pages it spans are updated.
struct WirelessRow {
    std::uint16_t devices;   // memory 2
    std::uint16_t serials;   // memory 2
    std::uint16_t settings;  // memory 1
    std::array<std::uint16_t, 3> writeAt;     // where each 64-byte piece goes
    std::array<std::uint16_t, 3> writeFrom;   // its first byte in the table
    std::array<std::uint16_t, 2> pages;       // the pages whose sums follow
};
constexpr WirelessRow kWirelessTypes45{0xD960, 0xD990, 0xF57A, {0xF57A, 0xF5BA, 0xF5CA}, {0, 64, 80}, {0xF500, 0xF600}};
constexpr ByType<WirelessRow> kWireless = {
    std::nullopt, std::nullopt, std::nullopt, std::nullopt, kWirelessTypes45, kWirelessTypes45,
    std::nullopt, std::nullopt, std::nullopt,
};

// --- 2: clearing for 1.12 ---------------------------------------------------
struct ClearRow {
    std::uint16_t count;
    std::uint16_t first;
};
constexpr ByType<ClearRow> kClear112 = {
    ClearRow{4, 0x7D44},  // 0
    ClearRow{4, 0x7D44},  // 1
    ClearRow{8, 0x79B0},  // 2
    ClearRow{8, 0x7988},  // 3
    ClearRow{8, 0x7988},  // 4
    ClearRow{8, 0x7988},  // 5
    ClearRow{8, 0x79B0},  // 6
    ClearRow{8, 0x7988},  // 7
    ClearRow{8, 0x7958},  // 8
};

// --- 3: moving settings for 1.11 / 1.12 -------------------------------------
// Five selector bytes S1-S5 in memory 1; for each selected index j six bytes
// travel between memory 1 (P + N*j, P + N*j + 1, R1-R4 + j) and memory 2
// (Q1-Q6 + j). Indexes 0..lastIndex are examined.
struct MoveRow {
    std::array<std::uint16_t, 5> selectors;  // S1, S2, S3, S4, S5
    std::uint16_t p;
    std::uint16_t n;
    std::array<std::uint16_t, 4> r;  // R1-R4
    std::array<std::uint16_t, 6> q;  // Q1-Q6, memory 2
    std::uint8_t lastIndex;
};
constexpr MoveRow kMoveTypes01{{0x5186, 0x51B7, 0x5189, 0x5187, 0x5188}, 0x41C4, 4,
                               {0x41B4, 0x41B8, 0x41BC, 0x41C0},
                               {0x39B8, 0x39BC, 0x3A30, 0x3A34, 0x3A38, 0x3A3C}, 3};
constexpr MoveRow kMoveType2{{0xDB86, 0xDA68, 0xDB89, 0xDB87, 0xDB88}, 0xBAA0, 8,
                             {0xBA80, 0xBA88, 0xBA90, 0xBA98},
                             {0xAB76, 0xAB7E, 0xAB86, 0xAB8E, 0xAB96, 0xAB9E}, 7};
constexpr MoveRow kMoveType3{{0xF706, 0xF5D8, 0xF709, 0xF707, 0xF708}, 0xD160, 16,
                             {0xD140, 0xD148, 0xD150, 0xD158},
                             {0xB7B6, 0xB7BE, 0xB7C6, 0xB7CE, 0xB7D6, 0xB7DE}, 7};
constexpr MoveRow kMoveTypes45{{0xF166, 0xF0DA, 0xF169, 0xF167, 0xF168}, 0xCCE0, 16,
                               {0xCCC0, 0xCCC8, 0xCCD0, 0xCCD8},
                               {0xBE2E, 0xBE36, 0xBE3E, 0xBE46, 0xBE4E, 0xBE56}, 7};
constexpr MoveRow kMoveType6{{0xDB86, 0xDA68, 0xDB89, 0xDB87, 0xDB88}, 0xBAA0, 8,
                             {0xBA80, 0xBA88, 0xBA90, 0xBA98},
                             {0xAD48, 0xAD50, 0xAD58, 0xAD60, 0xAD68, 0xAD70}, 7};
constexpr MoveRow kMoveType7{{0xF706, 0xF5FC, 0xF709, 0xF707, 0xF708}, 0xD160, 16,
                             {0xD140, 0xD148, 0xD150, 0xD158},
                             {0xB988, 0xB990, 0xB998, 0xB9A0, 0xB9A8, 0xB9B0}, 7};
constexpr ByType<MoveRow> kMove = {
    kMoveTypes01, kMoveTypes01, kMoveType2, kMoveType3, kMoveTypes45, kMoveTypes45, kMoveType6, kMoveType7,
    std::nullopt,
};

// --- 4: filling for 1.09 / 1.10 (panel type 1) ------------------------------
// 384 bytes in this order; the first range takes its own value, the others
// the fill value of the direction.
struct FillRange {
    std::uint16_t first;
    std::uint16_t count;
};
constexpr std::array<FillRange, 10> kFill110 = {{
    {0x3080, 64},
    {0x3440, 128},
    {0x35A0, 32},
    {0x36A0, 32},
    {0x37A0, 32},
    {0x38A0, 32},
    {0x3930, 16},
    {0x39B0, 16},
    {0x3A30, 16},
    {0x3AB0, 16},
}};
constexpr std::uint8_t kFillType = 1;
constexpr std::uint8_t kFillUpgrade = 0x00;        // every range
constexpr std::uint8_t kFillDowngrade = 0x99;      // every range but the first
constexpr std::uint8_t kFillDowngradeFirst = 0x20; // the first range

// --- 5: clearing for 1.13 / 1.14 (panel type 1) -----------------------------
constexpr ClearRow kClear114{49, 0x3440};

// --- 6: expanding two flag bits for 1.16 / 1.17 -----------------------------
// `entries` source bytes from `source` (memory 1); each gives a `width`-byte
// entry at DA (from bit 1) and one at DB (from bit 0) in memory `memory`.
struct ExpandRow {
    std::uint16_t entries;
    std::uint16_t width;
    std::uint8_t memory;
    std::uint16_t source;
    std::uint16_t da;
    std::uint16_t db;
};
constexpr ByType<ExpandRow> kExpand = {
    ExpandRow{10, 2, 1, 0x4FEC, 0x35A0, 0x36A0},  // 0
    ExpandRow{10, 2, 1, 0x4FEC, 0x35A0, 0x36A0},  // 1
    ExpandRow{18, 4, 2, 0xD878, 0xAC80, 0xACC8},  // 2
    ExpandRow{18, 4, 2, 0xF3E8, 0xB8C0, 0xB908},  // 3
    ExpandRow{18, 4, 2, 0xEEE8, 0xBF40, 0xBF88},  // 4
    ExpandRow{18, 4, 2, 0xEEE8, 0xBF40, 0xBF88},  // 5
    ExpandRow{18, 4, 2, 0xD878, 0xB1A0, 0xB1E8},  // 6
    ExpandRow{18, 4, 2, 0xF3E8, 0xBE60, 0xBEA8},  // 7
    ExpandRow{18, 4, 2, 0xF528, 0xCFA0, 0xCFE8},  // 8
};

// --- 7: clearing for 1.10 / 1.11 --------------------------------------------
// `zeroCount` bytes cleared from `zero`; `entries` bytes examined from
// `source`, each equal to kClearedEntry clearing the first byte of its word
// at `words` + 2*i. All in memory 1.
struct ClearEntriesRow {
    std::uint16_t zeroCount;
    std::uint16_t entries;
    std::uint16_t zero;
    std::uint16_t source;
    std::uint16_t words;
};
constexpr std::uint8_t kClearedEntry = 0x13;
constexpr ByType<ClearEntriesRow> kClear111 = {
    ClearEntriesRow{4, 32, 0x3AB8, 0x5140, 0x3D60},  // 0
    ClearEntriesRow{4, 32, 0x3AB8, 0x5140, 0x3D60},  // 1
    ClearEntriesRow{8, 64, 0xDA60, 0xDB00, 0xB280},  // 2
    ClearEntriesRow{8, 64, 0xF5D0, 0xF680, 0xC6C0},  // 3
    ClearEntriesRow{8, 32, 0xF0D0, 0xF120, 0xC420},  // 4
    ClearEntriesRow{8, 32, 0xF0D0, 0xF120, 0xC420},  // 5
    ClearEntriesRow{8, 64, 0xDA60, 0xDB00, 0xB280},  // 6
    ClearEntriesRow{8, 64, 0xF5D0, 0xF680, 0xC6C0},  // 7
    ClearEntriesRow{8, 64, 0xECA8, 0xCA00, 0xCB80},  // 8
};

// --- 8: clearing bit 0 for 1.18 / 1.19 --------------------------------------
constexpr ByType<ClearRow> kClearBit0 = {
    ClearRow{24, 0x2D80},   // 0
    ClearRow{32, 0x2D80},   // 1
    ClearRow{64, 0x90C0},   // 2
    ClearRow{128, 0x9C80},  // 3
    ClearRow{128, 0x9C80},  // 4
    ClearRow{128, 0x9C80},  // 5
    ClearRow{64, 0x90C0},   // 6
    ClearRow{128, 0x9C80},  // 7
    ClearRow{256, 0x9E00},  // 8
};

}  // namespace velmor::conversion
