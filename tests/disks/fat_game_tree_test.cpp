// A game's C: tree: the game folder below its DOS folder without its
// descriptors, the database's renames and patches, and substitute Glide
// drivers taken off the disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_test_util.h"
#include "drive/fat_image.h"

namespace {

using disk_test::Folder;

bool Has(const FatImage& image, const std::string& path) {
    uint32_t folder = 0;
    std::string leaf;
    return image.FindPath(path, folder, leaf) && image.FindChild(folder, leaf) >= 0;
}

TEST(FatGameTree, GameFolderLeavesDescriptorsOut) {
    Folder host;
    host.Put("game/DOOM.EXE", "exe");
    host.Put("game/doom.krvx", "[korvane]\n");
    host.Put("game/SUB/level.krvx", "kept: not the game folder's own");
    FatImage image;
    ASSERT_TRUE(image.AddGameFolder(host.Path("game") + "/", "GAMES\\DOOM"));
    EXPECT_TRUE(Has(image, "GAMES/DOOM/DOOM.EXE"));
    EXPECT_FALSE(Has(image, "GAMES/DOOM/doom.krvx"));
    EXPECT_TRUE(Has(image, "GAMES/DOOM/SUB/level.krvx"));
    EXPECT_EQ(image.entries[image.gameFolder].origin, 1);
    EXPECT_EQ(image.entries[0].origin, 2);
    EXPECT_FALSE(image.AddGameFolder("", "X"));
    EXPECT_FALSE(image.AddGameFolder(host.Path("missing"), "X"));
}

TEST(FatGameTree, RenamesMoveFilesAndMergeFolders) {
    Folder host;
    host.Put("game/START1.EXE", "start");
    host.Put("game/START.EXE", "old start");
    host.Put("game/OTHER/DATA.DAT", "data");
    host.Put("game/OTHER/DEEP/X.BIN", "x");
    host.Put("game/DATA.DAT", "replaced by the merge");
    host.Put("game/AUDIO/A.VOC", "a");
    FatImage image;
    ASSERT_TRUE(image.AddGameFolder(host.Path("game"), "EOB"));
    const std::vector<DatabaseRename> renames = {
        {"START1.EXE", "START.EXE", true},     // file move over an existing file
        {"OTHER", "", false},                  // "OTHER>.": merge into the game folder
        {"AUDIO/A.VOC", "SOUND/B.VOC", true},  // into a new folder
        {"MISSING", "X", false},               // nothing to do
        {"START.EXE", "", true},               // a file rename without a new name: skipped
    };
    ASSERT_TRUE(image.ApplyRenames(renames));
    std::string data;
    ASSERT_TRUE(image.ReadFile("EOB/START.EXE", data));
    EXPECT_EQ(data, "start");
    EXPECT_FALSE(Has(image, "EOB/START1.EXE"));
    ASSERT_TRUE(image.ReadFile("EOB/DATA.DAT", data));
    EXPECT_EQ(data, "data");
    EXPECT_TRUE(Has(image, "EOB/DEEP/X.BIN"));
    EXPECT_FALSE(Has(image, "EOB/OTHER"));
    EXPECT_TRUE(Has(image, "EOB/SOUND/B.VOC"));

    // Each moved entry remembers the host path it came from, so the
    // write-back finds its file.
    uint32_t folder = 0;
    std::string leaf;
    ASSERT_TRUE(image.FindPath("EOB/START.EXE", folder, leaf));
    EXPECT_EQ(image.entries[image.FindChild(folder, leaf)].formerPath, "START1.EXE");
    ASSERT_TRUE(image.FindPath("EOB/DEEP", folder, leaf));
    EXPECT_EQ(image.entries[image.FindChild(folder, leaf)].formerPath, "OTHER/DEEP");
    ASSERT_TRUE(image.FindPath("EOB/SOUND/B.VOC", folder, leaf));
    EXPECT_EQ(image.entries[image.FindChild(folder, leaf)].formerPath, "AUDIO/A.VOC");
}

TEST(FatGameTree, PatchesApplyOnlyOverTheirBytes) {
    Folder host;
    host.Put("game/GAME.EXE", "0123456789");
    FatImage image;
    ASSERT_TRUE(image.AddGameFolder(host.Path("game"), "G"));
    EXPECT_FALSE(image.PatchFile("G/GAME.EXE", 2, "99", "AB"));   // other bytes there
    EXPECT_FALSE(image.PatchFile("G/GAME.EXE", 9, "9x", "AB"));   // past the end
    EXPECT_FALSE(image.PatchFile("G/GAME.EXE", 2, "23", "ABC"));  // unequal lengths
    EXPECT_FALSE(image.PatchFile("G/NONE.EXE", 0, "0", "A"));
    EXPECT_FALSE(image.PatchFile("G", 0, "0", "A"));  // a folder
    ASSERT_TRUE(image.PatchFile("G/GAME.EXE", 2, "23", "AB"));
    std::string data;
    ASSERT_TRUE(image.ReadFile("G/GAME.EXE", data));
    EXPECT_EQ(data, "01AB456789");
    EXPECT_EQ(host.Get("game/GAME.EXE"), "0123456789");  // the host file is never changed
}

TEST(FatGameTree, SubstituteGlideDriversLeave) {
    Folder host;
    host.Put("game/GLIDE2X.OVL", "xx Cannot determine glide port xx");
    host.Put("game/SUB/glide2x.ovl", "a real driver");
    host.Put("game/SUB/DEEP/GLIDE2X.OVL", "Cannot determine glide port");
    FatImage image;
    ASSERT_TRUE(image.AddGameFolder(host.Path("game"), "G"));
    image.RemoveGlideSubstitutes();
    EXPECT_FALSE(Has(image, "G/GLIDE2X.OVL"));
    EXPECT_TRUE(Has(image, "G/SUB/glide2x.ovl"));
    EXPECT_FALSE(Has(image, "G/SUB/DEEP/GLIDE2X.OVL"));
}

}  // namespace
