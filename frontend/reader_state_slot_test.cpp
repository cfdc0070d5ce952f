/*
 * Tests that the state slot hands back a stored reader state only while the same file name,
 * format, size and modification time are asked for, and hands back nothing once the file is gone.
 * Each test works in its own temporary directory, made in SetUp and removed in TearDown, and Kept
 * stores a marker and then reads it back.
 */
#include "frontend/reader_state_slot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace vx {
namespace {

struct Marker : ReaderState {
    explicit Marker(int v) : value(v) {}
    int value;
};

class StateSlot : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name gives each test process its own directory.
        dir_ = std::filesystem::temp_directory_path() / ("vx-state-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Keeps a marker in the slot for the file and answers whether the next call for `name` and
    // `format` hands it back.
    bool Kept(const std::string& first, const std::string& name, int format) {
        // The marker is always stored under fmtGIF, so a `format` other than fmtGIF must miss.
        std::unique_ptr<ReaderState>* state = slot_.For(first, fmtGIF);
        EXPECT_NE(state, nullptr);
        if (state == nullptr) {
            return false;
        }
        *state = std::make_unique<Marker>(7);
        std::unique_ptr<ReaderState>* again = slot_.For(name, format);
        return again != nullptr && *again != nullptr &&
               dynamic_cast<Marker*>(again->get())->value == 7;
    }

    std::filesystem::path dir_;
    ReaderStateSlot slot_;
};

TEST_F(StateSlot, KeepsStateForTheSameFileOnly) {
    const std::string a = Write("a.gif", "GIF89a one");
    const std::string b = Write("b.gif", "GIF89a one");
    EXPECT_TRUE(Kept(a, a, fmtGIF));
    EXPECT_FALSE(Kept(a, b, fmtGIF)) << "another name";
    EXPECT_FALSE(Kept(a, a, fmtTIFF)) << "another format";

    // The same name holding another file: its size, or only its modification time, differs.
    std::unique_ptr<ReaderState>* state = slot_.For(a, fmtGIF);
    ASSERT_NE(state, nullptr);
    *state = std::make_unique<Marker>(1);
    // The content grows from 10 to 13 bytes, so the file has another size under the same name.
    Write("a.gif", "GIF89a longer");
    // The slot itself still exists, but the state it held has been dropped.
    EXPECT_EQ(*slot_.For(a, fmtGIF), nullptr) << "size changed";
    *slot_.For(a, fmtGIF) = std::make_unique<Marker>(2);
    const auto when = std::filesystem::last_write_time(a);
    // The size stays the same and only the modification time moves by 5 seconds.
    std::filesystem::last_write_time(a, when + std::chrono::seconds(5));
    EXPECT_EQ(*slot_.For(a, fmtGIF), nullptr) << "modification time changed";

    // A file that is gone keeps nothing.
    *slot_.For(a, fmtGIF) = std::make_unique<Marker>(3);
    std::filesystem::remove(a);
    // For a missing file the call gives no slot at all, not an empty one.
    EXPECT_EQ(slot_.For(a, fmtGIF), nullptr);
    Write("a.gif", "GIF89a longer");
    // The file comes back with the same name and content, yet the dropped marker does not return.
    EXPECT_EQ(*slot_.For(a, fmtGIF), nullptr);
}

}  // namespace
}  // namespace vx
