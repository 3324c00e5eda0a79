// The built-in game database's rows, made by tools/make_game_database.py
// from the shared release facts: change the tool and run it again rather
// than editing this file.
#include "dos/game_database_rows.h"

// A row's position is its game number, which the first column of the release table refers to, so
// inserting, removing or reordering rows here means renumbering the releases too. Each descriptor
// is one string joined from adjacent literals, and "\\" in it stands for a single backslash. The
// C: folder does not identify a game: the three Alone in the Dark games all use C:\ALONEINT. The
// settings here apply to all releases of a game, and a release that differs, for example in its
// program name, carries a fragment with just that change.
const DatabaseGame kDatabaseGames[] = {
    {"2400_ad", "2400 A.D.",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = 2400 A.D.\n"
     "folder = C:\\2400AD\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[run]\n"
     "exe = 2400AD.EXE\n"},
    {"1942_the_pacific_air_war", "1942: The Pacific Air War",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = 1942: The Pacific Air War\n"
     "folder = C:\\1942THEP\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = 1942.EXE\n"},
    {"4d_sports_boxing", "4D Sports - Boxing",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = 4D Sports - Boxing\n"
     "folder = C:\\4DSPORTS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = LOAD.EXE\n"},
    {"4d_sports_driving", "4D Sports - Driving",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = 4D Sports - Driving\n"
     "folder = C:\\4DSPORTS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = LOAD.EXE\n"},
    {"a10_tank_killer", "A-10 Tank Killer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = A-10 Tank Killer\n"
     "folder = C:\\A10TANKK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = A.EXE\n"},
    {"abrams_battle_tank", "Abrams Battle Tank",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Abrams Battle Tank\n"
     "folder = C:\\ABRAMSBA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SIM.EXE\n"},
    {"aces_of_the_pacific", "Aces of the Pacific",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Aces of the Pacific\n"
     "folder = C:\\ACESOFTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[dos]\n"
     "memory = ems\n"
     "ems_kb = 4096\n"
     "\n"
     "[run]\n"
     "exe = AP.EXE\n"},
    {"aces_over_europe", "Aces Over Europe",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Aces Over Europe\n"
     "folder = C:\\ACESOVER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = E.EXE\n"},
    {"alien_breed", "Alien Breed",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Alien Breed\n"
     "folder = C:\\ALIENBRE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = ALIEN.EXE\n"},
    {"alien_carnage", "Alien Carnage",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Alien Carnage\n"
     "folder = C:\\ALIENCAR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = AC-HELP.EXE\n"},
    {"all_new_world_of_lemmings", "All New World of Lemmings",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = All New World of Lemmings\n"
     "folder = C:\\ALLNEWWO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = L3CDGUS.EXE\n"},
    {"alley_cat", "Alley Cat",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Alley Cat\n"
     "folder = C:\\ALLEYCAT\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ALLEYCAT.COM\n"},
    {"alone_in_the_dark", "Alone in the Dark",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Alone in the Dark\n"
     "folder = C:\\ALONEINT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = TATOU.COM\n"},
    {"alone_in_the_dark_2", "Alone in the Dark 2",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Alone in the Dark 2\n"
     "folder = C:\\ALONEINT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = UNINS000.EXE\n"},
    {"alone_in_the_dark_3", "Alone in the Dark 3",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Alone in the Dark 3\n"
     "folder = C:\\ALONEINT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = AITD3.EXE\n"},
    {"another_world", "Another World",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Another World\n"
     "folder = C:\\ANOTHERW\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = ANOTHER.EXE\n"},
    {"archon_the_light_and_the_dark", "Archon: The Light and the Dark",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Archon: The Light and the Dark\n"
     "folder = C:\\ARCHONTH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ARCHON.COM\n"},
    {"arkanoid_ii_revenge_of_doh", "Arkanoid II: Revenge of DOH",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Arkanoid II: Revenge of DOH\n"
     "folder = C:\\ARKANOID\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = DOH.EXE\n"},
    {"arthur_the_quest_for_excalibur", "Arthur: The Quest for Excalibur",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Arthur: The Quest for Excalibur\n"
     "folder = C:\\ARTHURTH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = ARTHUR.EXE\n"},
    {"ascendancy", "Ascendancy",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ascendancy\n"
     "folder = C:\\ASCENDAN\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ASCEND.EXE\n"},
    {"balance_of_power", "Balance Of Power",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Balance Of Power\n"
     "folder = C:\\BALANCEO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = BOP.EXE\n"},
    {"ballyhoo", "Ballyhoo",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ballyhoo\n"
     "folder = C:\\BALLYHOO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"battle_chess", "Battle Chess",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Battle Chess\n"
     "folder = C:\\BATTLECH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = CHESS.EXE\n"},
    {"battle_chess_ii_chinese_chess", "Battle Chess II: Chinese Chess",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Battle Chess II: Chinese Chess\n"
     "folder = C:\\BATTLECH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CHESS2.EXE\n"},
    {"battle_isle", "Battle Isle",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Battle Isle\n"
     "folder = C:\\BATTLEIS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = BATTLE.EXE\n"},
    {"battlehawks_1942", "Battlehawks 1942",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Battlehawks 1942\n"
     "folder = C:\\BATTLEHA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = BH.EXE\n"},
    {"battletech_the_crescent_hawks_inception", "BattleTech: The Crescent Hawk's Inception",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = BattleTech: The Crescent Hawk's Inception\n"
     "folder = C:\\BATTLETE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = BTECH.EXE\n"},
    {"beneath_a_steel_sky", "Beneath a Steel Sky",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Beneath a Steel Sky\n"
     "folder = C:\\BENEATHA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SKY.EXE\n"},
    {"betrayal_at_krondor", "Betrayal at Krondor",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Betrayal at Krondor\n"
     "folder = C:\\BETRAYAL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = KRONDOR.EXE\n"},
    {"beyond_castle_wolfenstein", "Beyond Castle Wolfenstein",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Beyond Castle Wolfenstein\n"
     "folder = C:\\BEYONDCA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = BCW.COM\n"},
    {"beyond_zork_the_coconut_of_quendor", "Beyond Zork: The Coconut of Quendor",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Beyond Zork: The Coconut of Quendor\n"
     "folder = C:\\BEYONDZO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = BEYONDZO.EXE\n"},
    {"bio_menace_episode_one_dr_mangles_lab", "Bio Menace: Episode One: Dr. Mangle's Lab",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Bio Menace: Episode One: Dr. Mangle's Lab\n"
     "folder = C:\\BIOMENAC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BM1GM.EXE\n"},
    {"bio_menace_episode_two_the_hidden_lab", "Bio Menace: Episode Two: The Hidden Lab",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Bio Menace: Episode Two: The Hidden Lab\n"
     "folder = C:\\BIOMENAC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BMENACE2.EXE\n"},
    {"blake_stone_aliens_of_gold", "Blake Stone: Aliens of Gold",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Blake Stone: Aliens of Gold\n"
     "folder = C:\\BLAKESTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BS_AOG.EXE\n"},
    {"blake_stone_planet_strike", "Blake Stone: Planet Strike!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Blake Stone: Planet Strike!\n"
     "folder = C:\\BLAKESTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = BS_FIRE.EXE\n"},
    {"blood", "Blood",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Blood\n"
     "folder = C:\\BLOOD\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = BLOOD.EXE\n"},
    {"body_blows", "Body Blows",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Body Blows\n"
     "folder = C:\\BODYBLOW\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BB.BAT\n"},
    {"boulderdash", "Boulder-dash",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Boulder-dash\n"
     "folder = C:\\BOULDERD\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = XBD.EXE\n"},
    {"bouncing_babies", "Bouncing Babies",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Bouncing Babies\n"
     "folder = C:\\BOUNCING\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = BABY2.EXE\n"},
    {"brix", "Brix",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Brix\n"
     "folder = C:\\BRIX\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BRIX1.EXE\n"},
    {"bubble_bobble", "Bubble Bobble",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Bubble Bobble\n"
     "folder = C:\\BUBBLEBO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = BUBBLE.EXE\n"},
    {"buck_rogers_countdown_to_doomsday", "Buck Rogers: Countdown to Doomsday",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Buck Rogers: Countdown to Doomsday\n"
     "folder = C:\\BUCKROGE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"budokan_the_martial_spirit", "Budokan: The Martial Spirit",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Budokan: The Martial Spirit\n"
     "folder = C:\\BUDOKANT\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = OLD.COM\n"},
    {"bugs", "Bugs!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Bugs!\n"
     "folder = C:\\BUGS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = BUGS.EXE\n"},
    {"bureaucracy", "Bureaucracy",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Bureaucracy\n"
     "folder = C:\\BUREAUCR\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"california_games", "California Games",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = California Games\n"
     "folder = C:\\CALIFORN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = CALGAMES.EXE\n"},
    {"cannon_fodder", "Cannon Fodder",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Cannon Fodder\n"
     "folder = C:\\CANNONFO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CANNON.BAT\n"},
    {"cannon_fodder_2", "Cannon Fodder 2",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Cannon Fodder 2\n"
     "folder = C:\\CANNONFO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CANNON.EXE\n"},
    {"capitalism", "Capitalism",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Capitalism\n"
     "folder = C:\\CAPITALI\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CAP.BAT\n"},
    {"captain_comic_ii_fractured_reality", "Captain Comic II: Fractured Reality",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Captain Comic II: Fractured Reality\n"
     "folder = C:\\CAPTAINC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = FR.EXE\n"},
    {"captive", "Captive",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Captive\n"
     "folder = C:\\CAPTIVE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = CAPPO.EXE\n"},
    {"carmageddon", "Carmageddon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Carmageddon\n"
     "folder = C:\\CARMAGED\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "voodoo = on\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = 3DFX.EXE\n"},
    {"castle_adventure", "Castle Adventure",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Castle Adventure\n"
     "folder = C:\\CASTLEAD\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = CASTLE.EXE\n"},
    {"castle_of_kroz", "Castle of Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Castle of Kroz\n"
     "folder = C:\\CASTLEOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CASTLE.EXE\n"},
    {"castle_wolfenstein", "Castle Wolfenstein",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Castle Wolfenstein\n"
     "folder = C:\\CASTLEWO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = CW.EXE\n"},
    {"castles", "Castles",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Castles\n"
     "folder = C:\\CASTLES\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CASTLES.BAT\n"},
    {"castles_ii_siege_conquest", "Castles II: Siege & Conquest",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Castles II: Siege & Conquest\n"
     "folder = C:\\CASTLESI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = CASTLES2.EXE\n"},
    {"catacomb", "Catacomb",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Catacomb\n"
     "folder = C:\\CATACOMB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CATACOMB.EXE\n"},
    {"catacomb_3d", "Catacomb 3-D",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Catacomb 3-D\n"
     "folder = C:\\CATACOMB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CAT3D.EXE\n"},
    {"caverns_of_kroz", "Caverns of Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Caverns of Kroz\n"
     "folder = C:\\CAVERNSO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = CAVERNS.COM\n"},
    {"caverns_of_kroz_ii", "Caverns of Kroz II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Caverns of Kroz II\n"
     "folder = C:\\CAVERNSO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CAVERNS.EXE\n"},
    {"champions_of_krynn", "Champions of Krynn",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Champions of Krynn\n"
     "folder = C:\\CHAMPION\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"chasm_the_rift", "Chasm: The Rift",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Chasm: The Rift\n"
     "folder = C:\\CHASMTHE\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = PS10.EXE\n"},
    {"chuck_yeagers_advanced_flight_trainer", "Chuck Yeager's Advanced Flight Trainer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Chuck Yeager's Advanced Flight Trainer\n"
     "folder = C:\\CHUCKYEA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = AFT\\AFT.EXE\n"},
    {"chuck_yeagers_air_combat", "Chuck Yeager's Air Combat",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Chuck Yeager's Air Combat\n"
     "folder = C:\\CHUCKYEA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = PLAY.BAT\n"},
    {"clydes_adventure", "Clyde's Adventure",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Clyde's Adventure\n"
     "folder = C:\\CLYDESAD\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = CLYDE1.EXE\n"},
    {"comanche_maximum_overkill", "Comanche: Maximum Overkill",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Comanche: Maximum Overkill\n"
     "folder = C:\\COMANCHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = COMANCHE.EXE\n"},
    {"command_conquer_red_alert", "Command & Conquer: Red Alert",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Command & Conquer: Red Alert\n"
     "folder = C:\\COMMANDC\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = RA95.EXE\n"},
    {"commander_keen_45", "Commander Keen 4-5",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Commander Keen 4-5\n"
     "folder = C:\\COMMANDE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = K5E2-ASP.EXE\n"},
    {"commander_keen_in_keen_dreams", "Commander Keen in Keen Dreams",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Commander Keen in Keen Dreams\n"
     "folder = C:\\COMMANDE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = KDREAMS.EXE\n"},
    {"conquests_of_camelot_the_search_for_the_grail", "Conquests of Camelot: The Search for the Grail",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Conquests of Camelot: The Search for the Grail\n"
     "folder = C:\\CONQUEST\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SCIV.EXE\n"},
    {"conquests_of_the_longbow_the_legend_of_robin_hood", "Conquests of the Longbow: The Legend of Robin Hood",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Conquests of the Longbow: The Legend of Robin Hood\n"
     "folder = C:\\CONQUEST\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SCIDUV.EXE\n"},
    {"cool_spot", "Cool Spot",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Cool Spot\n"
     "folder = C:\\COOLSPOT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SETSND.EXE\n"
     "setup_exe = SETSND.EXE\n"},
    {"cosmos_cosmic_adventure_forbidden_planet_adventure_1_of_3",
     "Cosmo's Cosmic Adventure: Forbidden Planet: Adventure 1 of 3",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Cosmo's Cosmic Adventure: Forbidden Planet: Adventure 1 of 3\n"
     "folder = C:\\COSMOSCO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = COSMO1.EXE\n"},
    {"crusader_no_regret", "Crusader: No Regret",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Crusader: No Regret\n"
     "folder = C:\\CRUSADER\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = REGRET.EXE\n"},
    {"crusader_no_remorse", "Crusader: No Remorse",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Crusader: No Remorse\n"
     "folder = C:\\CRUSADER\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CRUSADER.EXE\n"},
    {"crystal_caves", "Crystal Caves",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Crystal Caves\n"
     "folder = C:\\CRYSTALC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GO.BAT\n"},
    {"curse_of_the_azure_bonds", "Curse of the Azure Bonds",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Curse of the Azure Bonds\n"
     "folder = C:\\CURSEOFT\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"cutthroats", "Cutthroats",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Cutthroats\n"
     "folder = C:\\CUTTHROA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"cyberbox", "CyberBox",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = CyberBox\n"
     "folder = C:\\CYBERBOX\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CA-CYBER.EXE\n"},
    {"dangerous_dave", "Dangerous Dave",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dangerous Dave\n"
     "folder = C:\\DANGEROU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = DAVE.EXE\n"},
    {"dangerous_dave_in_the_haunted_mansion", "Dangerous Dave in the Haunted Mansion",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dangerous Dave in the Haunted Mansion\n"
     "folder = C:\\DANGEROU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DAVE2.EXE\n"},
    {"dark_seed", "Dark Seed",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dark Seed\n"
     "folder = C:\\DARKSEED\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DS.EXE\n"},
    {"dark_sun_shattered_lands", "Dark Sun: Shattered Lands",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dark Sun: Shattered Lands\n"
     "folder = C:\\DARKSUNS\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DSUN.EXE\n"},
    {"dark_sun_wake_of_the_ravager", "Dark Sun: Wake of the Ravager",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dark Sun: Wake of the Ravager\n"
     "folder = C:\\DARKSUNW\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = INSTALL.EXE\n"},
    {"darklands", "Darklands",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Darklands\n"
     "folder = C:\\DARKLAND\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DARKLAND.EXE\n"},
    {"deadline", "Deadline",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Deadline\n"
     "folder = C:\\DEADLINE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"death_knights_of_krynn", "Death Knights of Krynn",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Death Knights of Krynn\n"
     "folder = C:\\DEATHKNI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"death_rally", "Death Rally",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Death Rally\n"
     "folder = C:\\DEATHRAL\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = RALLY.EXE\n"},
    {"descent", "Descent",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Descent\n"
     "folder = C:\\DESCENT\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DESCENTR.EXE\n"},
    {"destruction_derby", "Destruction Derby",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Destruction Derby\n"
     "folder = C:\\DESTRUCT\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DD.EXE\n"},
    {"detroit", "Detroit",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Detroit\n"
     "folder = C:\\DETROIT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DET001.EXE\n"},
    {"digger", "Digger",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Digger\n"
     "folder = C:\\DIGGER\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = DLOAD.EXE\n"},
    {"discworld", "Discworld",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Discworld\n"
     "folder = C:\\DISCWORL\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DISC.BAT\n"},
    {"disneys_aladdin", "Disney's Aladdin",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Disney's Aladdin\n"
     "folder = C:\\DISNEYSA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ALADDIN.EXE\n"},
    {"doom", "DOOM",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = DOOM\n"
     "folder = C:\\DOOM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DOOM.EXE\n"},
    {"doom_ii_hell_on_earth", "DOOM II: Hell on Earth",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = DOOM II: Hell on Earth\n"
     "folder = C:\\DOOMIIHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DOOM2.EXE\n"},
    {"double_dragon", "Double Dragon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Double Dragon\n"
     "folder = C:\\DOUBLEDR\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = DRAGON.BAT\n"},
    {"dragon_wars", "Dragon Wars",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dragon Wars\n"
     "folder = C:\\DRAGONWA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = DRAGON.COM\n"},
    {"dragons_lair", "Dragon's Lair",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dragon's Lair\n"
     "folder = C:\\DRAGONSL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DRAGON.EXE\n"},
    {"dragons_of_flame", "Dragons of Flame",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dragons of Flame\n"
     "folder = C:\\DRAGONSO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = GAME.EXE\n"},
    {"duke_nukem_3d", "Duke Nukem 3D",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Duke Nukem 3D\n"
     "folder = C:\\DUKENUKE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DUKE3D.EXE\n"},
    {"duke_nukem_3d_atomic_edition", "Duke Nukem 3D: Atomic Edition",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Duke Nukem 3D: Atomic Edition\n"
     "folder = C:\\DUKENUKE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DUKE3D.EXE\n"
     "setup_exe = SETMAIN.EXE\n"},
    {"duke_nukem_episode_one_shrapnel_city", "Duke Nukem: Episode One: Shrapnel City",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Duke Nukem: Episode One: Shrapnel City\n"
     "folder = C:\\DUKENUKE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = DN1.EXE\n"},
    {"duke_nukem_episode_three_trapped_in_the_future", "Duke Nukem: Episode Three: Trapped in the Future!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Duke Nukem: Episode Three: Trapped in the Future!\n"
     "folder = C:\\DUKENUKE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = DN3.EXE\n"},
    {"duke_nukem_ii", "Duke Nukem II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Duke Nukem II\n"
     "folder = C:\\DUKENUKE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = NUKEM2.EXE\n"},
    {"dune", "Dune",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dune\n"
     "folder = C:\\DUNE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DUNE.BAT\n"},
    {"dune_ii_the_building_of_a_dynasty", "Dune II: The Building of a Dynasty",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dune II: The Building of a Dynasty\n"
     "folder = C:\\DUNEIITH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DUNE2.EXE\n"},
    {"dungeon_hack", "Dungeon Hack",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dungeon Hack\n"
     "folder = C:\\DUNGEONH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = HACK.BAT\n"},
    {"dungeon_keeper", "Dungeon Keeper",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dungeon Keeper\n"
     "folder = C:\\DUNGEONK\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = KEEPER.EXE\n"},
    {"dungeon_master", "Dungeon Master",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dungeon Master\n"
     "folder = C:\\DUNGEONM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = DM.EXE\n"},
    {"dungeons_of_kroz", "Dungeons of Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Dungeons of Kroz\n"
     "folder = C:\\DUNGEONS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = DUNGEONS.COM\n"},
    {"earthworm_jim", "Earthworm Jim",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Earthworm Jim\n"
     "folder = C:\\EARTHWOR\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = EWJ.EXE\n"},
    {"ecoquest_the_search_for_cetus", "EcoQuest: The Search for Cetus",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = EcoQuest: The Search for Cetus\n"
     "folder = C:\\ECOQUEST\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SCIDHUV.EXE\n"},
    {"electroman", "Electroman",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Electroman\n"
     "folder = C:\\ELECTROM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ELECTRO.BAT\n"},
    {"elite", "Elite",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Elite\n"
     "folder = C:\\ELITE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ELITES.EXE\n"},
    {"elite_plus", "Elite Plus",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Elite Plus\n"
     "folder = C:\\ELITEPLU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = ELITE.EXE\n"},
    {"empire_deluxe", "Empire Deluxe",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Empire Deluxe\n"
     "folder = C:\\EMPIREDE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = EMPIRE.EXE\n"},
    {"enchanter", "Enchanter",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Enchanter\n"
     "folder = C:\\ENCHANTE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ENCHANT.COM\n"},
    {"epic_pinball", "Epic Pinball",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Epic Pinball\n"
     "folder = C:\\EPICPINB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = START.BAT\n"},
    {"extreme_pinball", "Extreme Pinball",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Extreme Pinball\n"
     "folder = C:\\EXTREMEP\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DOS4GW.EXE\n"},
    {"eye_of_the_beholder", "Eye of the Beholder",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Eye of the Beholder\n"
     "folder = C:\\EYEOFTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = EOB.EXE\n"},
    {"eye_of_the_beholder_ii_the_legend_of_darkmoon", "Eye of the Beholder II: The Legend of Darkmoon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Eye of the Beholder II: The Legend of Darkmoon\n"
     "folder = C:\\EYEOFTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"eye_of_the_beholder_iii_assault_on_myth_drannor", "Eye of the Beholder III: Assault on Myth Drannor",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Eye of the Beholder III: Assault on Myth Drannor\n"
     "folder = C:\\EYEOFTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = EYE.BAT\n"},
    {"f117a_nighthawk_stealth_fighter_20", "F-117A Nighthawk Stealth Fighter 2.0",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = F-117A Nighthawk Stealth Fighter 2.0\n"
     "folder = C:\\F117ANIG\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = VGAME.EXE\n"},
    {"f15_strike_eagle", "F-15 Strike Eagle",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = F-15 Strike Eagle\n"
     "folder = C:\\F15STRIK\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = F15.COM\n"},
    {"f15_strike_eagle_ii", "F-15 Strike Eagle II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = F-15 Strike Eagle II\n"
     "folder = C:\\F15STRIK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = F15.BAT\n"},
    {"f15_strike_eagle_iii", "F-15 Strike Eagle III",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = F-15 Strike Eagle III\n"
     "folder = C:\\F15STRIK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = F15.EXE\n"},
    {"f19_stealth_fighter", "F-19 Stealth Fighter",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = F-19 Stealth Fighter\n"
     "folder = C:\\F19STEAL\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = EGAME.EXE\n"},
    {"falcon_30", "Falcon 3.0",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Falcon 3.0\n"
     "folder = C:\\FALCON30\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[dos]\n"
     "memory = ems\n"
     "ems_kb = 4096\n"
     "\n"
     "[run]\n"
     "exe = FALCON3.EXE\n"},
    {"fallout", "Fallout",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Fallout\n"
     "folder = C:\\FALLOUT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = FALLOUT.EXE\n"},
    {"fatal_racing", "Fatal Racing",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Fatal Racing\n"
     "folder = C:\\FATALRAC\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FATAL.EXE\n"},
    {"fifa_international_soccer", "FIFA International Soccer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = FIFA International Soccer\n"
     "folder = C:\\FIFAINTE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FIFA.EXE\n"},
    {"fifa_soccer_96", "FIFA Soccer 96",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = FIFA Soccer 96\n"
     "folder = C:\\FIFASOCC\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FIFA96.EXE\n"},
    {"flashback_the_quest_for_identity", "Flashback: The Quest for Identity",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Flashback: The Quest for Identity\n"
     "folder = C:\\FLASHBAC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = FB.EXE\n"},
    {"freddy_pharkas_frontier_pharmacist", "Freddy Pharkas - Frontier Pharmacist",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Freddy Pharkas - Frontier Pharmacist\n"
     "folder = C:\\FREDDYPH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"frontier_elite_ii", "Frontier: Elite II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Frontier: Elite II\n"
     "folder = C:\\FRONTIER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = FRONTIER.EXE\n"},
    {"frontier_first_encounters", "Frontier: First Encounters",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Frontier: First Encounters\n"
     "folder = C:\\FRONTIER\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FIRSTENC.EXE\n"},
    {"full_throttle", "Full Throttle",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Full Throttle\n"
     "folder = C:\\FULLTHRO\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = IMUSE.EXE\n"},
    {"gabriel_knight_sins_of_the_fathers", "Gabriel Knight: Sins of the Fathers",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gabriel Knight: Sins of the Fathers\n"
     "folder = C:\\GABRIELK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"gateway_to_the_savage_frontier", "Gateway to the Savage Frontier",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gateway to the Savage Frontier\n"
     "folder = C:\\GATEWAYT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GAME.EXE\n"},
    {"gauntlet", "Gauntlet",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gauntlet\n"
     "folder = C:\\GAUNTLET\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = GPROG.EXE\n"},
    {"global_conquest", "Global Conquest",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Global Conquest\n"
     "folder = C:\\GLOBALCO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = GC.EXE\n"},
    {"gobliiins", "Gobliiins",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gobliiins\n"
     "folder = C:\\GOBLIIIN\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = LOADER.EXE\n"},
    {"gobliins_2_the_prince_buffoon", "Gobliins 2: The Prince Buffoon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gobliins 2: The Prince Buffoon\n"
     "folder = C:\\GOBLIINS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = LOADER.EXE\n"},
    {"goblins_quest_3", "Goblins Quest 3",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Goblins Quest 3\n"
     "folder = C:\\GOBLINSQ\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = GOB3.EXE\n"},
    {"gold_of_the_americas", "Gold of the Americas",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gold of the Americas\n"
     "folder = C:\\GOLDOFTH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = GOLD.EXE\n"},
    {"golden_axe", "Golden Axe",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Golden Axe\n"
     "folder = C:\\GOLDENAX\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GOLD.EXE\n"},
    {"grand_prix_circuit", "Grand Prix Circuit",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Grand Prix Circuit\n"
     "folder = C:\\GRANDPRI\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = GPEGA.EXE\n"},
    {"gunship", "Gunship",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gunship\n"
     "folder = C:\\GUNSHIP\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = GS.COM\n"},
    {"gunship_2000", "Gunship 2000",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Gunship 2000\n"
     "folder = C:\\GUNSHIP2\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = GS2000.COM\n"},
    {"halloween_harry", "Halloween Harry",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Halloween Harry\n"
     "folder = C:\\HALLOWEE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = STUDIO.EXE\n"},
    {"hanse", "Hanse",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hanse\n"
     "folder = C:\\HANSE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = HANSE.EXE\n"},
    {"hard_drivin", "Hard Drivin'",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hard Drivin'\n"
     "folder = C:\\HARDDRIV\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = HARD.EXE\n"},
    {"harpoon", "Harpoon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Harpoon\n"
     "folder = C:\\HARPOON\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = HARPOON.EXE\n"},
    {"heart_of_china", "Heart of China",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Heart of China\n"
     "folder = C:\\HEARTOFC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = HOC.EXE\n"},
    {"heartlight", "Heartlight",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Heartlight\n"
     "folder = C:\\HEARTLIG\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = HLFILE01.EXE\n"},
    {"heretic", "Heretic",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Heretic\n"
     "folder = C:\\HERETIC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HERETIC.EXE\n"},
    {"heroes_of_might_and_magic", "Heroes of Might and Magic",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Heroes of Might and Magic\n"
     "folder = C:\\HEROESOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HEROES.EXE\n"},
    {"heroes_of_might_and_magic_ii_the_succession_wars", "Heroes of Might and Magic II: The Succession Wars",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Heroes of Might and Magic II: The Succession Wars\n"
     "folder = C:\\HEROESOF\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SETUP.EXE\n"
     "setup_exe = SETUP.EXE\n"},
    {"heroes_of_the_lance", "Heroes of the Lance",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Heroes of the Lance\n"
     "folder = C:\\HEROESOF\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"hexen_beyond_heretic", "Hexen: Beyond Heretic",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hexen: Beyond Heretic\n"
     "folder = C:\\HEXENBEY\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HEXEN.EXE\n"},
    {"hexen_deathkings_of_the_dark_citadel", "Hexen: Deathkings of the Dark Citadel",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hexen: Deathkings of the Dark Citadel\n"
     "folder = C:\\HEXENDEA\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HEXEN.EXE\n"},
    {"hillsfar", "Hillsfar",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hillsfar\n"
     "folder = C:\\HILLSFAR\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = HILLSFAR.BAT\n"},
    {"hioctane", "Hi-Octane",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hi-Octane\n"
     "folder = C:\\HIOCTANE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HIOCTANE.BAT\n"},
    {"hocus_pocus", "Hocus Pocus",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hocus Pocus\n"
     "folder = C:\\HOCUSPOC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HOCUS.EXE\n"},
    {"hovertank_3d", "HoverTank 3-D",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = HoverTank 3-D\n"
     "folder = C:\\HOVERTAN\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = HOVER.EXE\n"},
    {"hugo_ii_whodunit", "Hugo II, Whodunit",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hugo II, Whodunit\n"
     "folder = C:\\HUGOIIWH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = HUGO.EXE\n"},
    {"hugo_iii_jungle_of_doom", "Hugo III, Jungle of Doom!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hugo III, Jungle of Doom!\n"
     "folder = C:\\HUGOIIIJ\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HUGO.EXE\n"},
    {"hugos_house_of_horrors", "Hugo's House of Horrors",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Hugo's House of Horrors\n"
     "folder = C:\\HUGOSHOU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = HHH.EXE\n"},
    {"ignition", "Ignition",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ignition\n"
     "folder = C:\\IGNITION\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MAINDOS.EXE\n"},
    {"imperium_galactica", "Imperium Galactica",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Imperium Galactica\n"
     "folder = C:\\IMPERIUM\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MAIN.EXE\n"},
    {"impossible_mission_ii", "Impossible Mission II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Impossible Mission II\n"
     "folder = C:\\IMPOSSIB\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = IM2_MCGA.EXE\n"},
    {"indiana_jones_and_the_fate_of_atlantis", "Indiana Jones and the Fate of Atlantis",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Indiana Jones and the Fate of Atlantis\n"
     "folder = C:\\INDIANAJ\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = ATLANTIS.EXE\n"},
    {"indiana_jones_and_the_last_crusade_the_graphic_adventure",
     "Indiana Jones and the Last Crusade: The Graphic Adventure",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Indiana Jones and the Last Crusade: The Graphic Adventure\n"
     "folder = C:\\INDIANAJ\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = INDY256.EXE\n"},
    {"indianapolis_500_the_simulation", "Indianapolis 500: The Simulation",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Indianapolis 500: The Simulation\n"
     "folder = C:\\INDIANAP\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = INDY.EXE\n"},
    {"indycar_racing", "IndyCar Racing",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = IndyCar Racing\n"
     "folder = C:\\INDYCARR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = INDYCAR.EXE\n"},
    {"infidel", "Infidel",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Infidel\n"
     "folder = C:\\INFIDEL\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = INFIDEL.COM\n"},
    {"ishar_legend_of_the_fortress", "Ishar: Legend of the Fortress",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ishar: Legend of the Fortress\n"
     "folder = C:\\ISHARLEG\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"jack_nicklaus_greatest_18_holes_of_major_championship_golf",
     "Jack Nicklaus' Greatest 18 Holes of Major Championship Golf",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jack Nicklaus' Greatest 18 Holes of Major Championship Golf\n"
     "folder = C:\\JACKNICK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GOLF.EXE\n"},
    {"jagged_alliance", "Jagged Alliance",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jagged Alliance\n"
     "folder = C:\\JAGGEDAL\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = JA.EXE\n"},
    {"jazz_jackrabbit", "Jazz Jackrabbit",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jazz Jackrabbit\n"
     "folder = C:\\JAZZJACK\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FILE0001.EXE\n"},
    {"jazz_jackrabbit_holiday_hare_1995", "Jazz Jackrabbit: Holiday Hare 1995",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jazz Jackrabbit: Holiday Hare 1995\n"
     "folder = C:\\JAZZJACK\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = JAZZ.EXE\n"},
    {"jetfighter_the_adventure", "Jetfighter: The Adventure",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jetfighter: The Adventure\n"
     "folder = C:\\JETFIGHT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = JF.EXE\n"},
    {"jetpack", "Jetpack",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jetpack\n"
     "folder = C:\\JETPACK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = OLD_JET\\JETPACK.EXE\n"},
    {"jill_of_the_jungle", "Jill of the Jungle",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jill of the Jungle\n"
     "folder = C:\\JILLOFTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = JJFILE1.EXE\n"},
    {"john_madden_football", "John Madden Football",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = John Madden Football\n"
     "folder = C:\\JOHNMADD\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = MFB.EXE\n"},
    {"jungle_book", "Jungle Book",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Jungle Book\n"
     "folder = C:\\JUNGLEBO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = LOADER.COM\n"},
    {"karateka", "Karateka",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Karateka\n"
     "folder = C:\\KARATEKA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = KARATEKA.EXE\n"},
    {"kick_off_2", "Kick Off 2",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Kick Off 2\n"
     "folder = C:\\KICKOFF2\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = PROG.EXE\n"},
    {"kingdom_of_kroz", "Kingdom of Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Kingdom of Kroz\n"
     "folder = C:\\KINGDOMO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = KINGDOM.COM\n"},
    {"kingdom_of_kroz_ii", "Kingdom of Kroz II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Kingdom of Kroz II\n"
     "folder = C:\\KINGDOMO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = KINGDOM.EXE\n"},
    {"kings_bounty", "King's Bounty",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Bounty\n"
     "folder = C:\\KINGSBOU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = KB.EXE\n"},
    {"kings_quest", "King's Quest",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Quest\n"
     "folder = C:\\KINGSQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.COM\n"},
    {"kings_quest_ii_romancing_the_throne", "King's Quest II: Romancing the Throne",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Quest II: Romancing the Throne\n"
     "folder = C:\\KINGSQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.COM\n"},
    {"kings_quest_iii_to_heir_is_human", "King's Quest III: To Heir is Human",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Quest III: To Heir is Human\n"
     "folder = C:\\KINGSQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = CPC.COM\n"},
    {"kings_quest_iv_the_perils_of_rosella", "King's Quest IV: The Perils of Rosella",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Quest IV: The Perils of Rosella\n"
     "folder = C:\\KINGSQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"kings_quest_v_absence_makes_the_heart_go_yonder", "King's Quest V: Absence Makes the Heart Go Yonder!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Quest V: Absence Makes the Heart Go Yonder!\n"
     "folder = C:\\KINGSQUE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = KQ5.BAT\n"},
    {"kings_quest_vi_heir_today_gone_tomorrow", "King's Quest VI: Heir Today, Gone Tomorrow",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = King's Quest VI: Heir Today, Gone Tomorrow\n"
     "folder = C:\\KINGSQUE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"lands_of_lore_the_throne_of_chaos", "Lands of Lore: The Throne of Chaos",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lands of Lore: The Throne of Chaos\n"
     "folder = C:\\LANDSOFL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MAIN.EXE\n"},
    {"laser_squad", "Laser Squad",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Laser Squad\n"
     "folder = C:\\LASERSQU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = LSQDBCC.EXE\n"},
    {"leather_goddesses_of_phobos", "Leather Goddesses of Phobos",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Leather Goddesses of Phobos\n"
     "folder = C:\\LEATHERG\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = LEATHER.EXE\n"},
    {"legends_of_valour", "Legends of Valour",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Legends of Valour\n"
     "folder = C:\\LEGENDSO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = RUN.EXE\n"},
    {"leisure_suit_larry_5_passionate_patti_does_a_little_undercover_work",
     "Leisure Suit Larry 5: Passionate Patti Does a Little Undercover Work",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Leisure Suit Larry 5: Passionate Patti Does a Little Undercover Work\n"
     "folder = C:\\LEISURES\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.BAT\n"},
    {"leisure_suit_larry_6_shape_up_or_slip_out", "Leisure Suit Larry 6: Shape Up or Slip Out!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Leisure Suit Larry 6: Shape Up or Slip Out!\n"
     "folder = C:\\LEISURES\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"leisure_suit_larry_goes_looking_for_love_in_several_wrong_places",
     "Leisure Suit Larry Goes Looking for Love (In Several Wrong Places)",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Leisure Suit Larry Goes Looking for Love (In Several Wrong Places)\n"
     "folder = C:\\LEISURES\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SCIV.EXE\n"},
    {"leisure_suit_larry_iii_passionate_patti_in_pursuit_of_the_pulsating_pectorals",
     "Leisure Suit Larry III: Passionate Patti in Pursuit of the Pulsating Pectorals!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Leisure Suit Larry III: Passionate Patti in Pursuit of the Pulsating Pectorals!\n"
     "folder = C:\\LEISURES\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SCIV.EXE\n"},
    {"leisure_suit_larry_in_the_land_of_the_lounge_lizards", "Leisure Suit Larry in the Land of the Lounge Lizards",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Leisure Suit Larry in the Land of the Lounge Lizards\n"
     "folder = C:\\LEISURES\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.COM\n"},
    {"lemmings", "Lemmings",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lemmings\n"
     "folder = C:\\LEMMINGS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = VGALEMMI.EXE\n"},
    {"lemmings_2_the_tribes", "Lemmings 2: The Tribes",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lemmings 2: The Tribes\n"
     "folder = C:\\LEMMINGS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = LEMMINGS\\VGALEMMI.EXE\n"},
    {"lemonade_stand", "Lemonade Stand",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lemonade Stand\n"
     "folder = C:\\LEMONADE\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = LEMONADE.EXE\n"},
    {"les_manley_in_search_for_the_king", "Les Manley in: Search for the King",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Les Manley in: Search for the King\n"
     "folder = C:\\LESMANLE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = EXE.EXE\n"},
    {"lhx_attack_chopper", "LHX: Attack Chopper",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = LHX: Attack Chopper\n"
     "folder = C:\\LHXATTAC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = START.BAT\n"},
    {"links_386_pro", "Links 386 Pro",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Links 386 Pro\n"
     "folder = C:\\LINKS386\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = LINKS386.EXE\n"},
    {"links_the_challenge_of_golf", "Links: The Challenge of Golf",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Links: The Challenge of Golf\n"
     "folder = C:\\LINKSTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = LINKS.BAT\n"},
    {"little_big_adventure", "Little Big Adventure",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Little Big Adventure\n"
     "folder = C:\\LITTLEBI\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = LBA.EXE\n"},
    {"lode_runner", "Lode Runner",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lode Runner\n"
     "folder = C:\\LODERUNN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = LODERUNR.COM\n"},
    {"loom", "Loom",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Loom\n"
     "folder = C:\\LOOM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = LOOM.EXE\n"},
    {"lords_of_the_realm", "Lords of the Realm",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lords of the Realm\n"
     "folder = C:\\LORDSOFT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = LORDS.EXE\n"},
    {"lords_of_the_realm_ii", "Lords of the Realm II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lords of the Realm II\n"
     "folder = C:\\LORDSOFT\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = L2D.EXE\n"},
    {"lost_eden", "Lost Eden",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lost Eden\n"
     "folder = C:\\LOSTEDEN\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = EDENPRG.EXE\n"},
    {"lotus_the_ultimate_challenge", "Lotus: The Ultimate Challenge",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lotus: The Ultimate Challenge\n"
     "folder = C:\\LOTUSTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = LOTUS.EXE\n"},
    {"lure_of_the_temptress", "Lure of the Temptress",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Lure of the Temptress\n"
     "folder = C:\\LUREOFTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = LURE.EXE\n"},
    {"m1_tank_platoon", "M1 Tank Platoon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = M1 Tank Platoon\n"
     "folder = C:\\M1TANKPL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = TANK.COM\n"},
    {"machiavelli_the_prince", "Machiavelli the Prince",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Machiavelli the Prince\n"
     "folder = C:\\MACHIAVE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = PRINCE.EXE\n"
     "setup_exe = SETSOUND.EXE\n"},
    {"mad_dog_mccree", "Mad Dog McCree",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mad Dog McCree\n"
     "folder = C:\\MADDOGMC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MADDOG.EXE\n"},
    {"magic_carpet", "Magic Carpet",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Magic Carpet\n"
     "folder = C:\\MAGICCAR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DATA\\MAIN.EXE\n"},
    {"magic_carpet_2_the_netherworlds", "Magic Carpet 2: The Netherworlds",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Magic Carpet 2: The Netherworlds\n"
     "folder = C:\\MAGICCAR\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = NETHERW.EXE\n"},
    {"major_stryker", "Major Stryker",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Major Stryker\n"
     "folder = C:\\MAJORSTR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = STRYKER.EXE\n"},
    {"manhunter_2_san_francisco", "Manhunter 2: San Francisco",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Manhunter 2: San Francisco\n"
     "folder = C:\\MANHUNTE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.COM\n"},
    {"manhunter_new_york", "Manhunter: New York",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Manhunter: New York\n"
     "folder = C:\\MANHUNTE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.COM\n"},
    {"maniac_mansion", "Maniac Mansion",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Maniac Mansion\n"
     "folder = C:\\MANIACMA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = MANIAC.EXE\n"},
    {"maniac_mansion_day_of_the_tentacle", "Maniac Mansion: Day of the Tentacle",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Maniac Mansion: Day of the Tentacle\n"
     "folder = C:\\MANIACMA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = DOTT.EXE\n"},
    {"marble_madness", "Marble Madness",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Marble Madness\n"
     "folder = C:\\MARBLEMA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = MARBLE.COM\n"},
    {"mario_is_missing", "Mario is Missing!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mario is Missing!\n"
     "folder = C:\\MARIOISM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MARIO.EXE\n"},
    {"marios_time_machine", "Mario's Time Machine",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mario's Time Machine\n"
     "folder = C:\\MARIOSTI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MARIO.EXE\n"},
    {"martian_memorandum", "Martian Memorandum",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Martian Memorandum\n"
     "folder = C:\\MARTIANM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MM.EXE\n"},
    {"master_of_magic", "Master of Magic",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Master of Magic\n"
     "folder = C:\\MASTEROF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WIZARDS.EXE\n"},
    {"master_of_orion", "Master of Orion",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Master of Orion\n"
     "folder = C:\\MASTEROF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = STARMAP.EXE\n"},
    {"master_of_orion_ii_battle_at_antares", "Master of Orion II: Battle at Antares",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Master of Orion II: Battle at Antares\n"
     "folder = C:\\MASTEROF\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ORION2.EXE\n"},
    {"mean_streets", "Mean Streets",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mean Streets\n"
     "folder = C:\\MEANSTRE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = MS.EXE\n"},
    {"mechwarrior", "MechWarrior",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = MechWarrior\n"
     "folder = C:\\MECHWARR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = BTECH.EXE\n"},
    {"mega_lo_mania", "Mega lo Mania",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mega lo Mania\n"
     "folder = C:\\MEGALOMA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = M.EXE\n"},
    {"menzoberranzan", "Menzoberranzan",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Menzoberranzan\n"
     "folder = C:\\MENZOBER\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MENZO.BAT\n"},
    {"merchant_prince", "Merchant Prince",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Merchant Prince\n"
     "folder = C:\\MERCHANT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MERCHANT.EXE\n"},
    {"micro_machines", "Micro Machines",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Micro Machines\n"
     "folder = C:\\MICROMAC\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MICRO.EXE\n"},
    {"might_and_magic_clouds_of_xeen", "Might and Magic: Clouds of Xeen",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Might and Magic: Clouds of Xeen\n"
     "folder = C:\\MIGHTAND\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = XEEN.EXE\n"},
    {"might_and_magic_darkside_of_xeen", "Might and Magic: Darkside of Xeen",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Might and Magic: Darkside of Xeen\n"
     "folder = C:\\MIGHTAND\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = XEEN.EXE\n"},
    {"might_and_magic_ii_gates_to_another_world", "Might and Magic II: Gates to Another World",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Might and Magic II: Gates to Another World\n"
     "folder = C:\\MIGHTAND\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = MM2.EXE\n"},
    {"might_and_magic_iii_isles_of_terra", "Might and Magic III: Isles of Terra",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Might and Magic III: Isles of Terra\n"
     "folder = C:\\MIGHTAND\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MM3.COM\n"},
    {"mines_of_titan", "Mines of Titan",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mines of Titan\n"
     "folder = C:\\MINESOFT\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = TITAN.EXE\n"},
    {"monkey_island_2_lechucks_revenge", "Monkey Island 2: LeChuck's Revenge",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Monkey Island 2: LeChuck's Revenge\n"
     "folder = C:\\MONKEYIS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MONKEY2.EXE\n"},
    {"monster_bash_part_one", "Monster Bash: Part One",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Monster Bash: Part One\n"
     "folder = C:\\MONSTERB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BASH1.EXE\n"},
    {"monuments_of_mars", "Monuments of Mars",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Monuments of Mars\n"
     "folder = C:\\MONUMENT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MARS1.EXE\n"},
    {"moonmist", "Moonmist",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Moonmist\n"
     "folder = C:\\MOONMIST\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"moraffs_world", "Moraff's World",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Moraff's World\n"
     "folder = C:\\MORAFFSW\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = WORLD.EXE\n"},
    {"moria", "Moria",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Moria\n"
     "folder = C:\\MORIA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MORIA.EXE\n"},
    {"mortal_kombat", "Mortal Kombat",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mortal Kombat\n"
     "folder = C:\\MORTALKO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MK.EXE\n"},
    {"mortal_kombat_3", "Mortal Kombat 3",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mortal Kombat 3\n"
     "folder = C:\\MORTALKO\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MK3.EXE\n"},
    {"mortal_kombat_ii", "Mortal Kombat II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mortal Kombat II\n"
     "folder = C:\\MORTALKO\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MK2.EXE\n"},
    {"mule", "M.U.L.E.",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = M.U.L.E.\n"
     "folder = C:\\MULE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = MAIN.EXE\n"},
    {"mystic_towers", "Mystic Towers",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Mystic Towers\n"
     "folder = C:\\MYSTICTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = TOWERS.EXE\n"},
    {"nascar_racing", "NASCAR Racing",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = NASCAR Racing\n"
     "folder = C:\\NASCARRA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = NASCAR.EXE\n"},
    {"nba_live_95", "NBA Live 95",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = NBA Live 95\n"
     "folder = C:\\NBALIVE9\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = NBA95.EXE\n"},
    {"nethack", "NetHack",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = NetHack\n"
     "folder = C:\\NETHACK\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = NETHACK.EXE\n"},
    {"network_q_rac_rally", "Network Q RAC Rally",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Network Q RAC Rally\n"
     "folder = C:\\NETWORKQ\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = RALLY.EXE\n"},
    {"neuromancer", "Neuromancer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Neuromancer\n"
     "folder = C:\\NEUROMAN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = NEURO.EXE\n"},
    {"nhl_hockey", "NHL Hockey!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = NHL Hockey!\n"
     "folder = C:\\NHLHOCKE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CSG94SW.EXE\n"},
    {"normality", "Normality",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Normality\n"
     "folder = C:\\NORMALIT\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = LOGO.EXE\n"},
    {"oh_no_more_lemmings", "Oh No! More Lemmings",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Oh No! More Lemmings\n"
     "folder = C:\\OHNOMORE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = VGALEMMI.EXE\n"},
    {"oil_imperium", "Oil Imperium",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Oil Imperium\n"
     "folder = C:\\OILIMPER\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = OILEGA.EXE\n"},
    {"one_must_fall_2097", "One Must Fall 2097",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = One Must Fall 2097\n"
     "folder = C:\\ONEMUSTF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DOS4GW.EXE\n"},
    {"one_step_beyond", "One Step Beyond",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = One Step Beyond\n"
     "folder = C:\\ONESTEPB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = INTRO.EXE\n"},
    {"out_of_this_world", "Out of This World",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Out of This World\n"
     "folder = C:\\OUTOFTHI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = WORLD.EXE\n"},
    {"overkill", "Overkill",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Overkill\n"
     "folder = C:\\OVERKILL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = OVERKILL.EXE\n"},
    {"panzer_general", "Panzer General",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Panzer General\n"
     "folder = C:\\PANZERGE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = EXE\\PANZER.EXE\n"},
    {"paperboy", "Paperboy",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Paperboy\n"
     "folder = C:\\PAPERBOY\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = PAPERCG2.EXE\n"},
    {"paratrooper", "Paratrooper",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Paratrooper\n"
     "folder = C:\\PARATROO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = PARATROP.COM\n"},
    {"pinball_dreams", "Pinball Dreams",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pinball Dreams\n"
     "folder = C:\\PINBALLD\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DREAMS.BAT\n"},
    {"pinball_fantasies", "Pinball Fantasies",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pinball Fantasies\n"
     "folder = C:\\PINBALLF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = PINBALL.EXE\n"},
    {"pinball_illusions", "Pinball Illusions",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pinball Illusions\n"
     "folder = C:\\PINBALLI\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ILLUSION.EXE\n"},
    {"pirates", "Pirates!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pirates!\n"
     "folder = C:\\PIRATES\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = KIXX.BAT\n"},
    {"pirates_gold", "Pirates! Gold",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pirates! Gold\n"
     "folder = C:\\PIRATESG\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PIRATESG.EXE\n"},
    {"pirates_of_the_barbary_coast", "Pirates of the Barbary Coast",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pirates of the Barbary Coast\n"
     "folder = C:\\PIRATESO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = GAME.BAT\n"},
    {"planetfall", "Planetfall",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Planetfall\n"
     "folder = C:\\PLANETFA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = PLANETFA.EXE\n"},
    {"police_quest_2_the_vengeance", "Police Quest 2: The Vengeance",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Police Quest 2: The Vengeance\n"
     "folder = C:\\POLICEQU\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"police_quest_3_the_kindred", "Police Quest 3: The Kindred",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Police Quest 3: The Kindred\n"
     "folder = C:\\POLICEQU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SCIDHUV.EXE\n"},
    {"police_quest_in_pursuit_of_the_death_angel", "Police Quest: In Pursuit of the Death Angel",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Police Quest: In Pursuit of the Death Angel\n"
     "folder = C:\\POLICEQU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PQ.BAT\n"},
    {"police_quest_open_season", "Police Quest: Open Season",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Police Quest: Open Season\n"
     "folder = C:\\POLICEQU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PQ4.BAT\n"},
    {"pool_of_radiance", "Pool of Radiance",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pool of Radiance\n"
     "folder = C:\\POOLOFRA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"pools_of_darkness", "Pools of Darkness",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Pools of Darkness\n"
     "folder = C:\\POOLSOFD\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GAME.EXE\n"},
    {"populous", "Populous",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Populous\n"
     "folder = C:\\POPULOUS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = POPULOUS.EXE\n"},
    {"populous_ii_trials_of_the_olympian_gods", "Populous II: Trials of the Olympian Gods",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Populous II: Trials of the Olympian Gods\n"
     "folder = C:\\POPULOUS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = POP2.EXE\n"},
    {"powermonger", "PowerMonger",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = PowerMonger\n"
     "folder = C:\\POWERMON\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PM.BAT\n"},
    {"powerslave", "Powerslave",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Powerslave\n"
     "folder = C:\\POWERSLA\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = PS.EXE\n"},
    {"prehistorik", "Prehistorik",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Prehistorik\n"
     "folder = C:\\PREHISTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = HISTORIK.EXE\n"},
    {"prehistorik_2", "Prehistorik 2",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Prehistorik 2\n"
     "folder = C:\\PREHISTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PRE2.EXE\n"},
    {"primal_rage", "Primal Rage",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Primal Rage\n"
     "folder = C:\\PRIMALRA\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = PRAGE.EXE\n"},
    {"prince_of_persia", "Prince of Persia",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Prince of Persia\n"
     "folder = C:\\PRINCEOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = PRINCE.EXE\n"},
    {"prince_of_persia_2_the_shadow_the_flame", "Prince of Persia 2: The Shadow & The Flame",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Prince of Persia 2: The Shadow & The Flame\n"
     "folder = C:\\PRINCEOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PRINCE.EXE\n"},
    {"quake", "Quake",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Quake\n"
     "folder = C:\\QUAKE\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = VQUAKE.EXE\n"},
    {"quarantine", "Quarantine",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Quarantine\n"
     "folder = C:\\QUARANTI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = Q.EXE\n"},
    {"quest_for_glory_i_so_you_want_to_be_a_hero", "Quest for Glory I: So You Want To Be A Hero",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Quest for Glory I: So You Want To Be A Hero\n"
     "folder = C:\\QUESTFOR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SCIV.EXE\n"},
    {"quest_for_glory_ii_trial_by_fire", "Quest for Glory II: Trial By Fire",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Quest for Glory II: Trial By Fire\n"
     "folder = C:\\QUESTFOR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.COM\n"},
    {"quest_for_glory_iii_wages_of_war", "Quest for Glory III: Wages of War",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Quest for Glory III: Wages of War\n"
     "folder = C:\\QUESTFOR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"quest_for_glory_shadows_of_darkness", "Quest for Glory: Shadows of Darkness",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Quest for Glory: Shadows of Darkness\n"
     "folder = C:\\QUESTFOR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SHADOWS.BAT\n"},
    {"rampage", "Rampage",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Rampage\n"
     "folder = C:\\RAMPAGE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = RAMPAGE.EXE\n"},
    {"raptor_call_of_the_shadows", "Raptor: Call of the Shadows",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Raptor: Call of the Shadows\n"
     "folder = C:\\RAPTORCA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = AE.EXE\n"},
    {"ravenloft_strahds_possession", "Ravenloft: Strahd's Possession",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ravenloft: Strahd's Possession\n"
     "folder = C:\\RAVENLOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SINSTALL.EXE\n"},
    {"rayman", "Rayman",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Rayman\n"
     "folder = C:\\RAYMAN\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = RAYMAN.EXE\n"},
    {"reach_for_the_stars", "Reach for the Stars",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Reach for the Stars\n"
     "folder = C:\\REACHFOR\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = RFTS.EXE\n"},
    {"realms_of_arkania_blade_of_destiny", "Realms of Arkania: Blade of Destiny",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Realms of Arkania: Blade of Destiny\n"
     "folder = C:\\REALMSOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = BLADEM.EXE\n"},
    {"red_baron", "Red Baron",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Red Baron\n"
     "folder = C:\\REDBARON\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[dos]\n"
     "memory = ems\n"
     "ems_kb = 4096\n"
     "\n"
     "[run]\n"
     "exe = RB.EXE\n"},
    {"red_storm_rising", "Red Storm Rising",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Red Storm Rising\n"
     "folder = C:\\REDSTORM\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = REDSTORM.COM\n"},
    {"redneck_rampage", "Redneck Rampage",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Redneck Rampage\n"
     "folder = C:\\REDNECKR\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = RR.EXE\n"
     "setup_exe = SETMAIN.EXE\n"},
    {"rescue_rover", "Rescue Rover",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Rescue Rover\n"
     "folder = C:\\RESCUERO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = ROVER.EXE\n"},
    {"return_to_kroz", "Return to Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Return to Kroz\n"
     "folder = C:\\RETURNTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = RETURN.EXE\n"},
    {"return_to_zork", "Return to Zork",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Return to Zork\n"
     "folder = C:\\RETURNTO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MADE.EXE\n"},
    {"ripper", "Ripper",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ripper\n"
     "folder = C:\\RIPPER\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = START.BAT\n"},
    {"rise_of_the_dragon", "Rise of the Dragon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Rise of the Dragon\n"
     "folder = C:\\RISEOFTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = DRAGON.EXE\n"},
    {"rise_of_the_robots", "Rise of the Robots",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Rise of the Robots\n"
     "folder = C:\\RISEOFTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DOS4GW.EXE\n"},
    {"rise_of_the_triad_dark_war", "Rise of the Triad: Dark War",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Rise of the Triad: Dark War\n"
     "folder = C:\\RISEOFTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ROTT.EXE\n"},
    {"round_42", "Round 42",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Round 42\n"
     "folder = C:\\ROUND42\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ROUND42.COM\n"},
    {"sam_max_hit_the_road", "Sam & Max Hit the Road",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sam & Max Hit the Road\n"
     "folder = C:\\SAMMAXHI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SAMNMAX.EXE\n"
     "setup_exe = SETMUSE.EXE\n"},
    {"sargon_iii", "Sargon III",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sargon III\n"
     "folder = C:\\SARGONII\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SARGON5.EXE\n"},
    {"scorched_earth", "Scorched Earth",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Scorched Earth\n"
     "folder = C:\\SCORCHED\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SCORCH.EXE\n"},
    {"screamer", "Screamer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Screamer\n"
     "folder = C:\\SCREAMER\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = STARTH.EXE\n"},
    {"seastalker", "Seastalker",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Seastalker\n"
     "folder = C:\\SEASTALK\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"secret_agent_mission_1_the_hunt_for_red_rock_rover", "Secret Agent: Mission 1: The Hunt for Red Rock Rover",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Secret Agent: Mission 1: The Hunt for Red Rock Rover\n"
     "folder = C:\\SECRETAG\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SAM1.EXE\n"},
    {"secret_agent_mission_2_kill_again_island", "Secret Agent: Mission 2: Kill Again Island",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Secret Agent: Mission 2: Kill Again Island\n"
     "folder = C:\\SECRETAG\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SAM2.EXE\n"},
    {"secret_of_the_silver_blades", "Secret of the Silver Blades",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Secret of the Silver Blades\n"
     "folder = C:\\SECRETOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = START.EXE\n"},
    {"secret_weapons_of_the_luftwaffe", "Secret Weapons of the Luftwaffe",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Secret Weapons of the Luftwaffe\n"
     "folder = C:\\SECRETWE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[dos]\n"
     "memory = ems\n"
     "ems_kb = 4096\n"
     "\n"
     "[run]\n"
     "exe = SW.BAT\n"},
    {"sensible_world_of_soccer", "Sensible World of Soccer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sensible World of Soccer\n"
     "folder = C:\\SENSIBLE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SWS.EXE\n"},
    {"sentinel_worlds_i_future_magic", "Sentinel Worlds I: Future Magic",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sentinel Worlds I: Future Magic\n"
     "folder = C:\\SENTINEL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = FMPLAY\\SENTINEL.EXE\n"},
    {"shadow_warrior", "Shadow Warrior",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Shadow Warrior\n"
     "folder = C:\\SHADOWWA\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SW.EXE\n"
     "setup_exe = SETMAIN.EXE\n"},
    {"sherlock_the_riddle_of_the_crown_jewels", "Sherlock: The Riddle of the Crown Jewels",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sherlock: The Riddle of the Crown Jewels\n"
     "folder = C:\\SHERLOCK\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"shogun", "Shogun",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Shogun\n"
     "folder = C:\\SHOGUN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SHOGUNT.EXE\n"},
    {"sid_meiers_civilization", "Sid Meier's Civilization",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sid Meier's Civilization\n"
     "folder = C:\\SIDMEIER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CIV.EXE\n"},
    {"sid_meiers_colonization", "Sid Meier's Colonization",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sid Meier's Colonization\n"
     "folder = C:\\SIDMEIER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MPS.CD\\COLONIZE.CD\\FRENCH\\VICEROY.EXE\n"},
    {"sid_meiers_covert_action", "Sid Meier's Covert Action",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sid Meier's Covert Action\n"
     "folder = C:\\SIDMEIER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GAME.EXE\n"},
    {"sid_meiers_railroad_tycoon", "Sid Meier's Railroad Tycoon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sid Meier's Railroad Tycoon\n"
     "folder = C:\\SIDMEIER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = GAME.EXE\n"},
    {"silverball", "Silverball",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Silverball\n"
     "folder = C:\\SILVERBA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = PIN1.EXE\n"},
    {"simant_the_electronic_ant_colony", "SimAnt: The Electronic Ant Colony",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = SimAnt: The Electronic Ant Colony\n"
     "folder = C:\\SIMANTTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SIMANT.EXE\n"},
    {"simcity", "SimCity",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = SimCity\n"
     "folder = C:\\SIMCITY\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SIMCITY.EXE\n"},
    {"simcity_2000", "SimCity 2000",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = SimCity 2000\n"
     "folder = C:\\SIMCITY2\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SC2000.EXE\n"},
    {"simearth_the_living_planet", "SimEarth: The Living Planet",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = SimEarth: The Living Planet\n"
     "folder = C:\\SIMEARTH\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIMEARTH.EXE\n"},
    {"simfarm", "SimFarm",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = SimFarm\n"
     "folder = C:\\SIMFARM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIMFARM.EXE\n"},
    {"simon_the_sorcerer", "Simon the Sorcerer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Simon the Sorcerer\n"
     "folder = C:\\SIMONTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = RUNVGA.EXE\n"},
    {"simon_the_sorcerer_ii_the_lion_the_wizard_and_the_wardrobe",
     "Simon the Sorcerer II: The Lion, the Wizard and the Wardrobe",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Simon the Sorcerer II: The Lion, the Wizard and the Wardrobe\n"
     "folder = C:\\SIMONTHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DOS4GW.EXE\n"},
    {"skate_or_die", "Skate or Die",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Skate or Die\n"
     "folder = C:\\SKATEORD\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SKATE.EXE\n"},
    {"ski_or_die", "Ski or Die",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ski or Die\n"
     "folder = C:\\SKIORDIE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = START.BAT\n"},
    {"skyroads", "SkyRoads",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = SkyRoads\n"
     "folder = C:\\SKYROADS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SKYROADS.EXE\n"},
    {"slipstream_5000", "Slipstream 5000",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Slipstream 5000\n"
     "folder = C:\\SLIPSTRE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SLIPSTRM.EXE\n"},
    {"solitaires_journey", "Solitaire's Journey",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Solitaire's Journey\n"
     "folder = C:\\SOLITAIR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SOLIT.EXE\n"},
    {"sopwith", "Sopwith",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sopwith\n"
     "folder = C:\\SOPWITH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SOPWITH.EXE\n"},
    {"sopwith_2", "Sopwith 2",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sopwith 2\n"
     "folder = C:\\SOPWITH2\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SOPWITH2.EXE\n"},
    {"sorcerer", "Sorcerer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Sorcerer\n"
     "folder = C:\\SORCERER\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SORCERER.BAT\n"},
    {"space_ace", "Space Ace",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Ace\n"
     "folder = C:\\SPACEACE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SPACE.EXE\n"},
    {"space_hulk", "Space Hulk",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Hulk\n"
     "folder = C:\\SPACEHUL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = HULK\\HRD_DIR\\DOS4GW.EXE\n"},
    {"space_quest_ii_chapter_ii_vohauls_revenge", "Space Quest II: Chapter II - Vohaul's Revenge",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Quest II: Chapter II - Vohaul's Revenge\n"
     "folder = C:\\SPACEQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = CPC.COM\n"},
    {"space_quest_iii_the_pirates_of_pestulon", "Space Quest III: The Pirates of Pestulon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Quest III: The Pirates of Pestulon\n"
     "folder = C:\\SPACEQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SCIV.EXE\n"},
    {"space_quest_iv_roger_wilco_and_the_time_rippers", "Space Quest IV: Roger Wilco and the Time Rippers",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Quest IV: Roger Wilco and the Time Rippers\n"
     "folder = C:\\SPACEQUE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = SQ4.BAT\n"},
    {"space_quest_the_sarien_encounter", "Space Quest: The Sarien Encounter",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Quest: The Sarien Encounter\n"
     "folder = C:\\SPACEQUE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = CPC.COM\n"},
    {"space_quest_v_the_next_mutation", "Space Quest V: The Next Mutation",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Quest V: The Next Mutation\n"
     "folder = C:\\SPACEQUE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SIERRA.EXE\n"},
    {"space_rogue", "Space Rogue",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Space Rogue\n"
     "folder = C:\\SPACEROG\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SR.EXE\n"},
    {"spear_of_destiny", "Spear of Destiny",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Spear of Destiny\n"
     "folder = C:\\SPEAROFD\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SPEAR.EXE\n"},
    {"spellbreaker", "Spellbreaker",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Spellbreaker\n"
     "folder = C:\\SPELLBRE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SPELLBRE.BAT\n"},
    {"spellcasting_101_sorcerers_get_all_the_girls", "Spellcasting 101: Sorcerers get all the Girls",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Spellcasting 101: Sorcerers get all the Girls\n"
     "folder = C:\\SPELLCAS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = S101MAIN.EXE\n"},
    {"spellcasting_201_the_sorcerers_appliance", "Spellcasting 201: The Sorcerer's Appliance",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Spellcasting 201: The Sorcerer's Appliance\n"
     "folder = C:\\SPELLCAS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = S201MAIN.EXE\n"},
    {"star_control", "Star Control",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Control\n"
     "folder = C:\\STARCONT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = STARCON.EXE\n"},
    {"star_control_ii", "Star Control II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Control II\n"
     "folder = C:\\STARCONT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = STARCON2.EXE\n"},
    {"star_trek_25th_anniversary", "Star Trek: 25th Anniversary",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Trek: 25th Anniversary\n"
     "folder = C:\\STARTREK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = STARTREK.EXE\n"},
    {"star_trek_judgment_rites", "Star Trek: Judgment Rites",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Trek: Judgment Rites\n"
     "folder = C:\\STARTREK\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = FILE00.EXE\n"},
    {"star_wars", "Star Wars",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Wars\n"
     "folder = C:\\STARWARS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = STARWARS.EXE\n"},
    {"star_wars_dark_forces", "Star Wars: Dark Forces",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Wars: Dark Forces\n"
     "folder = C:\\STARWARS\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DARK.EXE\n"},
    {"star_wars_rebel_assault", "Star Wars: Rebel Assault",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Wars: Rebel Assault\n"
     "folder = C:\\STARWARS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SUPPORT\\4GW197.EXE\n"},
    {"star_wars_tie_fighter", "Star Wars: TIE Fighter",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Wars: TIE Fighter\n"
     "folder = C:\\STARWARS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[dos]\n"
     "memory = ems\n"
     "ems_kb = 4096\n"
     "\n"
     "[run]\n"
     "exe = TIE.EXE\n"},
    {"star_wars_xwing", "Star Wars: X-Wing",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Star Wars: X-Wing\n"
     "folder = C:\\STARWARS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[dos]\n"
     "memory = ems\n"
     "ems_kb = 4096\n"
     "\n"
     "[run]\n"
     "exe = XWING.EXE\n"},
    {"starcross", "Starcross",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Starcross\n"
     "folder = C:\\STARCROS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"starflight", "Starflight",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Starflight\n"
     "folder = C:\\STARFLIG\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = STARB.COM\n"},
    {"starflight_2_trade_routes_of_the_cloud_nebula", "Starflight 2: Trade Routes Of The Cloud Nebula",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Starflight 2: Trade Routes Of The Cloud Nebula\n"
     "folder = C:\\STARFLIG\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = STAR2B.COM\n"},
    {"steel_panthers", "Steel Panthers",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Steel Panthers\n"
     "folder = C:\\STEELPAN\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = STEEL.EXE\n"},
    {"stonekeep", "Stonekeep",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Stonekeep\n"
     "folder = C:\\STONEKEE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = STKP\\SK.EXE\n"},
    {"street_fighter", "Street Fighter",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Street Fighter\n"
     "folder = C:\\STREETFI\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = STREET.EXE\n"},
    {"street_fighter_ii", "Street Fighter II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Street Fighter II\n"
     "folder = C:\\STREETFI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SF2.EXE\n"},
    {"street_rod", "Street Rod",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Street Rod\n"
     "folder = C:\\STREETRO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SR.EXE\n"},
    {"strike_commander", "Strike Commander",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Strike Commander\n"
     "folder = C:\\STRIKECO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = OPTTEST.EXE\n"},
    {"striker", "Striker",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Striker\n"
     "folder = C:\\STRIKER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = 16.EXE\n"},
    {"stunts", "Stunts",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Stunts\n"
     "folder = C:\\STUNTS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = STUNTS.COM\n"},
    {"su27_flanker", "Su-27 Flanker",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Su-27 Flanker\n"
     "folder = C:\\SU27FLAN\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = SU27DOS.EXE\n"},
    {"supaplex", "Supaplex",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Supaplex\n"
     "folder = C:\\SUPAPLEX\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = ACROBAT\\WIN\\ENGLISH\\ACROREAD.EXE\n"},
    {"super_street_fighter_ii_turbo", "Super Street Fighter II Turbo",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Super Street Fighter II Turbo\n"
     "folder = C:\\SUPERSTR\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SF2TURBO.EXE\n"},
    {"superfrog", "Superfrog",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Superfrog\n"
     "folder = C:\\SUPERFRO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SF.EXE\n"},
    {"suspended", "Suspended",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Suspended\n"
     "folder = C:\\SUSPENDE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = SUSPEND.COM\n"},
    {"syndicate", "Syndicate",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Syndicate\n"
     "folder = C:\\SYNDICAT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MAIN.EXE\n"},
    {"system_shock", "System Shock",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = System Shock\n"
     "folder = C:\\SYSTEMSH\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SSHOCK.EXE\n"},
    {"tapper", "Tapper",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Tapper\n"
     "folder = C:\\TAPPER\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = TAPPER.EXE\n"},
    {"teenage_mutant_ninja_turtles", "Teenage Mutant Ninja Turtles",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Teenage Mutant Ninja Turtles\n"
     "folder = C:\\TEENAGEM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = TMNTEGA.EXE\n"},
    {"temple_of_kroz", "Temple of Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Temple of Kroz\n"
     "folder = C:\\TEMPLEOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = TEMPLE.EXE\n"},
    {"tennis", "Tennis",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Tennis\n"
     "folder = C:\\TENNIS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = TENIS.EXE\n"},
    {"terminal_velocity", "Terminal Velocity",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Terminal Velocity\n"
     "folder = C:\\TERMINAL\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = GAME.EXE\n"},
    {"test_drive", "Test Drive",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Test Drive\n"
     "folder = C:\\TESTDRIV\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = TD.EXE\n"},
    {"test_drive_ii_the_duel", "Test Drive II: The Duel",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Test Drive II: The Duel\n"
     "folder = C:\\TESTDRIV\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = TD2EGA.EXE\n"},
    {"test_drive_iii_the_passion", "Test Drive III: The Passion",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Test Drive III: The Passion\n"
     "folder = C:\\TESTDRIV\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = TD3.EXE\n"},
    {"the_adventures_of_captain_comic_episode_1_planet_of_death",
     "The Adventures of Captain Comic Episode 1 - Planet of Death",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Adventures of Captain Comic Episode 1 - Planet of Death\n"
     "folder = C:\\ADVENTUR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = COMIC.EXE\n"},
    {"the_ancient_art_of_war_at_sea", "The Ancient Art of War at Sea",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Ancient Art of War at Sea\n"
     "folder = C:\\ANCIENTA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = WAS.EXE\n"},
    {"the_bards_tale_ii_the_destiny_knight", "The Bard's Tale II: The Destiny Knight",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Bard's Tale II: The Destiny Knight\n"
     "folder = C:\\BARDSTAL\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = DK.EXE\n"},
    {"the_bards_tale_iii_thief_of_fate", "The Bard's Tale III: Thief of Fate",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Bard's Tale III: Thief of Fate\n"
     "folder = C:\\BARDSTAL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = THIEF.EXE\n"},
    {"the_catacomb_abyss", "The Catacomb Abyss",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Catacomb Abyss\n"
     "folder = C:\\CATACOMB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = CATABYSS.EXE\n"},
    {"the_chessmaster_3000", "The Chessmaster 3000",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Chessmaster 3000\n"
     "folder = C:\\CHESSMAS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CM.BAT\n"},
    {"the_colonels_bequest", "The Colonel's Bequest",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Colonel's Bequest\n"
     "folder = C:\\COLONELS\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = SCIV.EXE\n"},
    {"the_dagger_of_amon_ra", "The Dagger of Amon Ra",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Dagger of Amon Ra\n"
     "folder = C:\\DAGGEROF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SCIDHUV.EXE\n"},
    {"the_dig", "The Dig",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Dig\n"
     "folder = C:\\DIG\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DIG.BAT\n"},
    {"the_even_more_incredible_machine", "The Even More Incredible Machine",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Even More Incredible Machine\n"
     "folder = C:\\EVENMORE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = TIM.EXE\n"},
    {"the_final_crusade_of_kroz", "The Final Crusade of Kroz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Final Crusade of Kroz\n"
     "folder = C:\\FINALCRU\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = CRUSADE.EXE\n"},
    {"the_games_summer_challenge", "The Games: Summer Challenge",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Games: Summer Challenge\n"
     "folder = C:\\GAMESSUM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SUMMER.EXE\n"},
    {"the_games_winter_challenge", "The Games: Winter Challenge",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Games: Winter Challenge\n"
     "folder = C:\\GAMESWIN\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = WINTER.EXE\n"},
    {"the_hitchhikers_guide_to_the_galaxy", "The Hitchhiker's Guide to the Galaxy",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Hitchhiker's Guide to the Galaxy\n"
     "folder = C:\\HITCHHIK\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = HITCHHIK.EXE\n"},
    {"the_incredible_machine", "The Incredible Machine",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Incredible Machine\n"
     "folder = C:\\INCREDIB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = TIM.EXE\n"},
    {"the_legend_of_kyrandia", "The Legend of Kyrandia",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Legend of Kyrandia\n"
     "folder = C:\\LEGENDOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = MAIN.EXE\n"},
    {"the_lion_king", "The Lion King",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Lion King\n"
     "folder = C:\\LIONKING\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = LIONKING.EXE\n"},
    {"the_lost_vikings", "The Lost Vikings",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Lost Vikings\n"
     "folder = C:\\LOSTVIKI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = VIKINGS.EXE\n"},
    {"the_lurking_horror", "The Lurking Horror",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Lurking Horror\n"
     "folder = C:\\LURKINGH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = DEMO\\DPRES.EXE\n"},
    {"the_need_for_speed", "The Need for Speed",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Need for Speed\n"
     "folder = C:\\NEEDFORS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = TNFS.EXE\n"},
    {"the_oregon_trail", "The Oregon Trail",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Oregon Trail\n"
     "folder = C:\\OREGONTR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = OREGON.EXE\n"},
    {"the_pandora_directive", "The Pandora Directive",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Pandora Directive\n"
     "folder = C:\\PANDORAD\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = START.BAT\n"},
    {"the_patrician", "The Patrician",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Patrician\n"
     "folder = C:\\PATRICIA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = PATR.EXE\n"},
    {"the_secret_of_monkey_island", "The Secret of Monkey Island",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Secret of Monkey Island\n"
     "folder = C:\\SECRETOF\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MONKEY.EXE\n"},
    {"the_settlers", "The Settlers",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Settlers\n"
     "folder = C:\\SETTLERS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = SETT.EXE\n"},
    {"the_ultimate_doom", "The Ultimate DOOM",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = The Ultimate DOOM\n"
     "folder = C:\\ULTIMATE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = DOOM.EXE\n"},
    {"their_finest_hour_the_battle_of_britain", "Their Finest Hour: The Battle of Britain",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Their Finest Hour: The Battle of Britain\n"
     "folder = C:\\THEIRFIN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = BOB.EXE\n"},
    {"theme_park", "Theme Park",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Theme Park\n"
     "folder = C:\\THEMEPAR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = MAIN.EXE\n"},
    {"tornado", "Tornado",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Tornado\n"
     "folder = C:\\TORNADO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = AMP\\AMP.EXE\n"},
    {"traffic_department_2192", "Traffic Department 2192",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Traffic Department 2192\n"
     "folder = C:\\TRAFFICD\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FILE0001.EXE\n"},
    {"transport_tycoon", "Transport Tycoon",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Transport Tycoon\n"
     "folder = C:\\TRANSPOR\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = TYCOON.EXE\n"},
    {"trinity", "Trinity",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Trinity\n"
     "folder = C:\\TRINITY\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"troddlers", "Troddlers",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Troddlers\n"
     "folder = C:\\TRODDLER\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = TROD.EXE\n"},
    {"twinsens_odyssey", "Twinsen's Odyssey",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Twinsen's Odyssey\n"
     "folder = C:\\TWINSENS\n"
     "\n"
     "[machine]\n"
     "model = pentium_133\n"
     "ram_mb = 32\n"
     "video = gd5446\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = TWINSEN.EXE\n"},
    {"tyrian", "Tyrian",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Tyrian\n"
     "folder = C:\\TYRIAN\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FILE0001.EXE\n"},
    {"ufo_enemy_unknown", "UFO: Enemy Unknown",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = UFO: Enemy Unknown\n"
     "folder = C:\\UFOENEMY\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = UFO.BAT\n"},
    {"ultima_i", "Ultima I",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima I\n"
     "folder = C:\\ULTIMAI\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ULTIMA.EXE\n"},
    {"ultima_ii_the_revenge_of_the_enchantress", "Ultima II: The Revenge of the Enchantress",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima II: The Revenge of the Enchantress\n"
     "folder = C:\\ULTIMAII\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ULTIMAII.COM\n"},
    {"ultima_iii_exodus", "Ultima III: Exodus",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima III: Exodus\n"
     "folder = C:\\ULTIMAII\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ULTIMA.COM\n"},
    {"ultima_iv_quest_of_the_avatar", "Ultima IV: Quest of the Avatar",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima IV: Quest of the Avatar\n"
     "folder = C:\\ULTIMAIV\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = ULTIMA.COM\n"},
    {"ultima_underworld_ii_labyrinth_of_worlds", "Ultima Underworld II: Labyrinth of Worlds",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima Underworld II: Labyrinth of Worlds\n"
     "folder = C:\\ULTIMAUN\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = UW2.EXE\n"},
    {"ultima_underworld_the_stygian_abyss", "Ultima Underworld: The Stygian Abyss",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima Underworld: The Stygian Abyss\n"
     "folder = C:\\ULTIMAUN\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = UW.EXE\n"},
    {"ultima_v_warriors_of_destiny", "Ultima V: Warriors of Destiny",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima V: Warriors of Destiny\n"
     "folder = C:\\ULTIMAVW\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = ULTIMA.EXE\n"},
    {"ultima_vi_the_false_prophet", "Ultima VI: The False Prophet",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima VI: The False Prophet\n"
     "folder = C:\\ULTIMAVI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = ULTIMA6.EXE\n"},
    {"ultima_vii_part_two_serpent_isle", "Ultima VII: Part Two - Serpent Isle",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima VII: Part Two - Serpent Isle\n"
     "folder = C:\\ULTIMAVI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = SERPENT.COM\n"},
    {"ultima_vii_the_black_gate", "Ultima VII: The Black Gate",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima VII: The Black Gate\n"
     "folder = C:\\ULTIMAVI\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = U7.EXE\n"},
    {"ultima_viii_pagan", "Ultima VIII: Pagan",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima VIII: Pagan\n"
     "folder = C:\\ULTIMAVI\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = U8.EXE\n"},
    {"ultima_worlds_of_adventure_2_martian_dreams", "Ultima: Worlds of Adventure 2: Martian Dreams",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Ultima: Worlds of Adventure 2: Martian Dreams\n"
     "folder = C:\\ULTIMAWO\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = MARTIAN.EXE\n"},
    {"unreal", "Unreal",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Unreal\n"
     "folder = C:\\UNREAL\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = FINI.EXE\n"},
    {"veil_of_darkness", "Veil of Darkness",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Veil of Darkness\n"
     "folder = C:\\VEILOFDA\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = VEIL.COM\n"},
    {"vette", "Vette!",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Vette!\n"
     "folder = C:\\VETTE\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = VETTE.EXE\n"},
    {"wacky_wheels", "Wacky Wheels",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wacky Wheels\n"
     "folder = C:\\WACKYWHE\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WWINST\\WW.EXE\n"},
    {"warcraft_ii_tides_of_darkness", "Warcraft II: Tides of Darkness",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Warcraft II: Tides of Darkness\n"
     "folder = C:\\WARCRAFT\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WAR2.EXE\n"},
    {"warcraft_orcs_humans", "Warcraft: Orcs & Humans",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Warcraft: Orcs & Humans\n"
     "folder = C:\\WARCRAFT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WAR.EXE\n"},
    {"warlords", "Warlords",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Warlords\n"
     "folder = C:\\WARLORDS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb20\n"
     "\n"
     "[run]\n"
     "exe = WARLORDS.EXE\n"},
    {"warlords_ii", "Warlords II",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Warlords II\n"
     "folder = C:\\WARLORDS\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WARLORD2.EXE\n"},
    {"wasteland", "Wasteland",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wasteland\n"
     "folder = C:\\WASTELAN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = WL.EXE\n"},
    {"where_in_the_world_is_carmen_sandiego", "Where in the World is Carmen Sandiego?",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Where in the World is Carmen Sandiego?\n"
     "folder = C:\\WHEREINT\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = CARMEN.EXE\n"},
    {"where_in_time_is_carmen_sandiego", "Where in Time is Carmen Sandiego?",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Where in Time is Carmen Sandiego?\n"
     "folder = C:\\WHEREINT\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = CARMEN.EXE\n"},
    {"whiplash", "Whiplash",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Whiplash\n"
     "folder = C:\\WHIPLASH\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = FATDATA\\MOVIE.EXE\n"},
    {"wing_commander_academy", "Wing Commander Academy",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wing Commander Academy\n"
     "folder = C:\\WINGCOMM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = WCA.EXE\n"},
    {"wing_commander_armada", "Wing Commander Armada",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wing Commander Armada\n"
     "folder = C:\\WINGCOMM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = ARMADA.EXE\n"},
    {"wing_commander_iii_heart_of_the_tiger", "Wing Commander III: Heart of the Tiger",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wing Commander III: Heart of the Tiger\n"
     "folder = C:\\WINGCOMM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = WC3.EXE\n"},
    {"wing_commander_privateer", "Wing Commander: Privateer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wing Commander: Privateer\n"
     "folder = C:\\WINGCOMM\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[input]\n"
     "joystick = standard\n"
     "\n"
     "[run]\n"
     "exe = PRIVATER.EXE\n"},
    {"winter_games", "Winter Games",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Winter Games\n"
     "folder = C:\\WINTERGA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = WINTER.COM\n"},
    {"wishbringer", "Wishbringer",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wishbringer\n"
     "folder = C:\\WISHBRIN\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = WISHBRIN.EXE\n"},
    {"witchaven", "Witchaven",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Witchaven\n"
     "folder = C:\\WITCHAVE\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WHAVEN.BAT\n"},
    {"wolfenstein_3d", "Wolfenstein 3D",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Wolfenstein 3D\n"
     "folder = C:\\WOLFENST\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = WOLF3D.EXE\n"},
    {"world_circuit", "World Circuit",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = World Circuit\n"
     "folder = C:\\WORLDCIR\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = GP.EXE\n"},
    {"world_games", "World Games",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = World Games\n"
     "folder = C:\\WORLDGAM\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "turbo = off\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = WORLD.COM\n"},
    {"worms", "Worms",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Worms\n"
     "folder = C:\\WORMS\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = WRMS.EXE\n"},
    {"xargon_i_beyond_reality", "Xargon I: Beyond Reality",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Xargon I: Beyond Reality\n"
     "folder = C:\\XARGONIB\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = XRFILE01.EXE\n"},
    {"xargon_ii_the_secret_chamber", "Xargon II: The Secret Chamber",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Xargon II: The Secret Chamber\n"
     "folder = C:\\XARGONII\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sbpro2\n"
     "\n"
     "[run]\n"
     "exe = XARGON2.EXE\n"},
    {"xcom_terror_from_the_deep", "X-COM: Terror from the Deep",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = X-COM: Terror from the Deep\n"
     "folder = C:\\XCOMTERR\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = UFOEXE\\GEOSCAPE.EXE\n"},
    {"xcom_ufo_defense", "X-COM: UFO Defense",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = X-COM: UFO Defense\n"
     "folder = C:\\XCOMUFOD\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = UFOCD.BAT\n"},
    {"xenon_2_megablast", "Xenon 2: Megablast",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Xenon 2: Megablast\n"
     "folder = C:\\XENON2ME\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = XENON2.EXE\n"},
    {"zak_mckracken_and_the_alien_mindbenders", "Zak McKracken and the Alien Mindbenders",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zak McKracken and the Alien Mindbenders\n"
     "folder = C:\\ZAKMCKRA\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = ZAK.EXE\n"},
    {"zone_66", "Zone 66",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zone 66\n"
     "folder = C:\\ZONE66\n"
     "\n"
     "[machine]\n"
     "model = 486dx2_66\n"
     "ram_mb = 8\n"
     "video = vga\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ZONE66\\ZONE66.EXE\n"},
    {"zone_raiders", "Zone Raiders",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zone Raiders\n"
     "folder = C:\\ZONERAID\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = RAID.EXE\n"},
    {"zool", "Zool",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zool\n"
     "folder = C:\\ZOOL\n"
     "\n"
     "[machine]\n"
     "model = 486dx4_100\n"
     "ram_mb = 16\n"
     "video = gd5428_vlb\n"
     "\n"
     "[sound]\n"
     "card = sb16\n"
     "\n"
     "[run]\n"
     "exe = ZOOL.EXE\n"},
    {"zork_ii_the_wizard_of_frobozz", "Zork II: The Wizard of Frobozz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zork II: The Wizard of Frobozz\n"
     "folder = C:\\ZORKIITH\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"zork_iii_the_dungeon_master", "Zork III: The Dungeon Master",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zork III: The Dungeon Master\n"
     "folder = C:\\ZORKIIIT\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = cga\n"
     "\n"
     "[sound]\n"
     "card = none\n"
     "\n"
     "[run]\n"
     "exe = FROTZ.EXE\n"},
    {"zork_zero_the_revenge_of_megaboz", "Zork Zero: The Revenge of Megaboz",
     "[korvane]\n"
     "version = 1\n"
     "\n"
     "[game]\n"
     "name = Zork Zero: The Revenge of Megaboz\n"
     "folder = C:\\ZORKZERO\n"
     "\n"
     "[machine]\n"
     "model = 386sx_20\n"
     "video = ega\n"
     "\n"
     "[sound]\n"
     "card = adlib\n"
     "\n"
     "[run]\n"
     "exe = ZORKZERO.EXE\n"},
};
// Worked out from the array, so it follows the rows by itself. It has to be defined in this place,
// where the full array type is known. GameTitle checks game numbers against it, and the last
// release names game 486, so it must stay above that.
const size_t kDatabaseGameCount = sizeof kDatabaseGames / sizeof kDatabaseGames[0];

// Columns are game, first file row, numbers of key, configuration and 3dfx files, a reserved zero,
// renames, patches and fragment. The file ranges follow each other without gaps: the third row,
// {2, 4, 3, ...}, covers file rows 4 to 6 and the fourth starts at 7. A change in the number of
// files of one release therefore shifts first_file in all later rows. Several rows may name the
// same game. None of them lists configuration files, so when two releases match in the same root
// the one standing earlier here is taken, which makes the row order a preference.
const DatabaseRelease kDatabaseReleases[] = {
    {0, 0, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {1, 2, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {2, 4, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {3, 7, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {4, 10, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {5, 13, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {6, 16, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {7, 18, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {8, 20, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {9, 23, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {10, 25, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {10, 27, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = L3FGUS.EXE\n"},
    {11, 29, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {12, 30, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {13, 32, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {14, 34, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {15, 36, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {16, 38, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {17, 39, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {18, 42, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {19, 44, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {20, 46, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {21, 48, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {22, 50, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {23, 52, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {24, 54, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {25, 57, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {26, 60, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {27, 63, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {28, 65, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {29, 67, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {30, 69, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {31, 71, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {32, 73, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {33, 75, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {34, 77, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {35, 79, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {36, 81, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {37, 84, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {38, 87, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {39, 88, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {40, 91, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {41, 94, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {42, 96, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {43, 98, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {44, 99, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {45, 101, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {46, 104, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {47, 106, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {48, 108, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {49, 110, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {50, 113, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {51, 115, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {52, 117, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {53, 119, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {54, 121, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {55, 124, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {56, 126, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {57, 128, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {58, 131, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {59, 133, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {60, 135, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {61, 136, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {62, 138, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {63, 140, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {64, 142, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {65, 144, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {66, 146, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {67, 148, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {68, 150, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {69, 152, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {69, 154, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {70, 156, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {71, 158, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {72, 160, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {73, 163, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {74, 165, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {75, 167, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {76, 169, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {77, 171, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {78, 173, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {79, 175, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {80, 178, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {81, 180, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {82, 183, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {83, 185, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {84, 187, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {85, 189, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {86, 191, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {87, 193, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {88, 195, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {89, 197, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {90, 199, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {91, 201, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {92, 204, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {93, 207, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {94, 209, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {95, 211, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {95, 213, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {96, 215, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {96, 217, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {97, 219, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {98, 222, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {99, 224, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {100, 226, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {101, 229, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {101, 231, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {102, 233, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {103, 235, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {104, 238, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {105, 241, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {105, 243, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {106, 245, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {107, 248, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {108, 250, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {109, 252, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {110, 254, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {111, 256, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {112, 258, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {113, 260, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {114, 262, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {115, 264, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {116, 266, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {117, 268, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {118, 270, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {119, 272, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {120, 274, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {121, 276, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {122, 278, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {123, 281, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {124, 283, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {125, 286, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {126, 287, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {127, 290, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {128, 292, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {129, 295, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {130, 297, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {131, 300, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {132, 302, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {133, 304, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {134, 306, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {135, 308, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {136, 310, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {137, 313, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {138, 315, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {139, 317, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {140, 319, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {141, 321, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {142, 324, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {143, 327, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {144, 329, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {145, 331, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {146, 333, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {147, 336, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {148, 339, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {149, 342, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {150, 344, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {151, 346, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {152, 348, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {153, 351, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {154, 354, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {155, 356, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {156, 358, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {157, 360, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {157, 362, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {158, 364, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {159, 366, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {160, 368, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {161, 371, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {161, 373, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {162, 375, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {163, 377, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {164, 380, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {165, 382, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {166, 384, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {167, 387, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {168, 389, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {169, 391, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {170, 394, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {171, 396, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {172, 398, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {173, 400, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {173, 402, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {174, 404, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {174, 407, 3, 0, 0, 0, nullptr, nullptr, "[run]\nexe = INDY3.EXE\n"},
    {175, 410, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {176, 412, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {177, 414, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {178, 416, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {179, 419, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {180, 422, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {181, 424, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {182, 426, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {183, 428, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {184, 430, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {185, 433, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {186, 435, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {187, 438, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {188, 441, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {189, 444, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {190, 447, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {191, 449, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {192, 450, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {193, 452, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {193, 454, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {194, 456, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {194, 458, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {195, 460, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {195, 462, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {196, 464, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {196, 466, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = KQ4.BAT\n"},
    {197, 468, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {197, 470, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {198, 472, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {198, 474, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {199, 476, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {200, 478, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {201, 480, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {202, 482, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {203, 484, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {204, 486, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {205, 488, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {206, 490, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {207, 492, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {208, 494, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {208, 497, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {209, 500, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {209, 502, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = L2.EXE\n"},
    {210, 504, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {211, 506, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {212, 508, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {213, 510, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {214, 512, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {215, 514, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {216, 516, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {217, 518, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {217, 521, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {218, 523, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {219, 525, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {220, 527, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {221, 529, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {222, 531, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {223, 533, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {224, 535, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {225, 537, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {226, 539, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {227, 541, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {228, 543, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {229, 545, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {230, 547, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {231, 549, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {231, 552, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {232, 555, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {232, 557, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = TENTACLE.EXE\n"},
    {233, 559, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {234, 561, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {235, 563, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {236, 565, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {237, 567, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {238, 569, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {239, 571, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {240, 573, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {241, 575, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {242, 577, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {243, 580, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {244, 582, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {245, 585, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {246, 588, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {247, 590, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {248, 592, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {249, 595, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {250, 597, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {251, 600, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {251, 602, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {252, 604, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {253, 606, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {254, 609, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {255, 611, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {256, 613, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {257, 616, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {258, 618, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {259, 620, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {260, 622, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {261, 625, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {262, 627, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {263, 629, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {264, 631, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {265, 633, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {266, 635, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {267, 637, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {268, 640, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {269, 642, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {269, 645, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {270, 648, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {271, 651, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {272, 653, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {273, 655, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {274, 657, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {275, 659, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {276, 661, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {277, 664, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {278, 665, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {279, 667, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {280, 669, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {281, 670, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {282, 672, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {282, 674, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {283, 676, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {284, 679, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {285, 681, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {286, 683, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {287, 685, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {288, 687, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {289, 689, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {290, 691, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {291, 693, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {292, 696, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {293, 698, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {294, 700, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {295, 702, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {296, 704, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {297, 707, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {298, 709, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {298, 712, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {299, 715, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {299, 717, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {300, 719, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {301, 721, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {302, 723, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {303, 725, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {304, 727, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {305, 729, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {306, 731, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {307, 734, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {308, 736, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {309, 738, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {310, 740, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {311, 743, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {312, 745, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {313, 747, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {314, 749, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {315, 751, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {316, 754, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {317, 756, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {318, 758, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {319, 760, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {320, 762, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {321, 764, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {322, 766, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {323, 767, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {323, 769, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {324, 771, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {325, 774, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {326, 777, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {327, 779, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {328, 781, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {329, 784, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {330, 787, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {331, 789, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {332, 792, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {333, 794, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {334, 796, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {335, 798, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {336, 800, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {337, 803, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {337, 805, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {338, 807, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {338, 809, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = VICEROY.EXE\n"},
    {339, 811, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {340, 814, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {340, 817, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {341, 820, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {342, 822, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {343, 824, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {343, 827, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {344, 830, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {344, 832, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {345, 834, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {346, 836, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {346, 838, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {347, 840, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {348, 842, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {349, 844, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {350, 847, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {351, 849, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {352, 852, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {353, 854, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {354, 856, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {355, 858, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {356, 859, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {357, 862, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {358, 864, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {359, 866, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {360, 868, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {360, 870, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {361, 872, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {361, 874, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = SIERRA.EXE\n"},
    {362, 876, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {362, 878, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {363, 880, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {363, 882, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {364, 884, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {365, 887, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {365, 889, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {366, 891, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {367, 894, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {368, 896, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {369, 898, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {370, 900, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {371, 902, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {372, 904, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {373, 906, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {374, 907, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {375, 909, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {376, 911, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {377, 913, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {377, 915, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {378, 917, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {379, 919, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {380, 921, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {381, 923, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {382, 925, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {383, 927, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {384, 930, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {385, 932, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {386, 934, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {387, 936, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {388, 939, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {389, 942, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {390, 944, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {391, 945, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {392, 947, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {393, 949, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {394, 951, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {395, 953, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {396, 955, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {397, 958, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {398, 960, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {399, 961, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {400, 963, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {401, 965, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {402, 967, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {403, 969, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {404, 971, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {405, 974, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {406, 977, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {407, 979, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {408, 981, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {409, 983, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {410, 985, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {411, 987, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {412, 989, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {412, 991, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = DIG.EXE\n"},
    {413, 993, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {414, 995, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {415, 996, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {416, 999, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {417, 1002, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {418, 1004, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {419, 1006, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {420, 1008, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {421, 1010, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {422, 1012, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {423, 1015, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {424, 1017, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {425, 1019, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {426, 1021, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {427, 1024, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {427, 1026, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {428, 1028, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {429, 1030, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {430, 1032, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {431, 1035, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {432, 1037, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {433, 1039, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {434, 1041, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {435, 1043, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {436, 1045, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {437, 1047, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {438, 1049, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {439, 1051, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {439, 1053, 2, 0, 0, 0, nullptr, nullptr, "[run]\nexe = UFOEXE\\GEOSCAPE.EXE\n"},
    {440, 1055, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {441, 1058, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {442, 1061, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {443, 1064, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {444, 1067, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {445, 1069, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {446, 1071, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {447, 1074, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {448, 1076, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {449, 1078, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {450, 1080, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {451, 1082, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {452, 1084, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {453, 1087, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {454, 1089, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {455, 1092, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {456, 1094, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {457, 1096, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {458, 1098, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {459, 1101, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {460, 1103, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {461, 1105, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {462, 1107, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {463, 1109, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {464, 1111, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {465, 1113, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {466, 1115, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {467, 1117, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {468, 1119, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {469, 1121, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {470, 1123, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {471, 1125, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {471, 1127, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {472, 1129, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {473, 1131, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {474, 1133, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {475, 1135, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {476, 1137, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {477, 1139, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {478, 1141, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {479, 1143, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {480, 1146, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {480, 1149, 3, 0, 0, 0, nullptr, nullptr, nullptr},
    {481, 1152, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {482, 1153, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {483, 1155, 1, 0, 0, 0, nullptr, nullptr, nullptr},
    {484, 1156, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {485, 1158, 2, 0, 0, 0, nullptr, nullptr, nullptr},
    {486, 1160, 2, 0, 0, 0, nullptr, nullptr, nullptr},
};
// BuildIndex walks this many rows and keeps each row number in 16 bits, and the scanner rejects
// release numbers at or above the count.
const size_t kDatabaseReleaseCount = sizeof kDatabaseReleases / sizeof kDatabaseReleases[0];

// Each release owns a run of consecutive rows, found by position alone, so a row cannot be moved
// or removed without adjusting the release table. The first row of a run matters most, because
// CheckEntry derives the game's root from where that file lies. Names must be in upper case with
// '/' separators, or they never equal a scanned key. The same file may appear in several runs:
// FROTZ.EXE with 129024 bytes is listed for many games, and the data file in the next row tells
// them apart. Rows are repeated, not shared, because a run must be unbroken.
const DatabaseFile kDatabaseFiles[] = {
    {26496, 0x5A7EEE96, "2400AD.EXE"},
    {32768, 0x24A50509, "TILES.16"},
    {609648, 0xB4FD7165, "1942.EXE"},
    {2309056, 0xB0C0D834, "PIC.CDF"},
    {21711, 0xE8FDB6A6, "LOAD.EXE"},
    {119550, 0xC68A0FDB, "EGA.CMN"},
    {56091, 0x02CCABF3, "EGA.COD"},
    {20829, 0x6F95F4F6, "LOAD.EXE"},
    {126705, 0x398159CE, "EGA.CMN"},
    {68642, 0x1C636CA9, "EGA.COD"},
    {191395, 0xB067BDE6, "A.EXE"},
    {141841, 0x54EEF466, "PS.EXE"},
    {56527, 0x5EE8EDF6, "SHAPEPCK.TBL"},
    {121203, 0xC73DE5F9, "SIM.EXE"},
    {106515, 0xB28D2336, "START.EXE"},
    {83353, 0xAA4312CD, "END.EXE"},
    {488000, 0x699082EF, "AP.EXE"},
    {2379256, 0xACE56708, "SHELL1.DYN"},
    {531072, 0x6BD25DE3, "E.EXE"},
    {1786776, 0xB2C8BD65, "SHELL1.DYN"},
    {183351, 0x66A87964, "ALIEN.EXE"},
    {64768, 0xA3B4627B, "LBMS/TFB.256"},
    {64768, 0x100E1A07, "LBMS/TFAN.256"},
    {15597, 0xBF7F1D1E, "AC-HELP.EXE"},
    {1977013, 0xA5FA0979, "HARRY.-0"},
    {350162, 0xA41C3E4A, "L3CDGUS.EXE"},
    {46897442, 0x41645428, "MOVIE/INTRO.FLI"},
    {350162, 0x26D8F1ED, "L3FGUS.EXE"},
    {1448462, 0x0E882F37, "MOVIE/INTRO.FLI"},
    {56144, 0x02728187, "ALLEYCAT.COM"},
    {3616, 0x3FD335F2, "TATOU.COM"},
    {1051844, 0x55021267, "LISTSAMP.PAK"},
    {684738, 0x4EFCA045, "UNINS000.EXE"},
    {1696145, 0xD52B5075, "LISTSAMP.PAK"},
    {212448, 0xD0250A0B, "AITD3.EXE"},
    {3016766, 0xC5D95C20, "AN51.PAK"},
    {20788, 0x23726B6B, "ANOTHER.EXE"},
    {209250, 0xB091A140, "BANK01"},
    {45056, 0xA944B609, "ARCHON.COM"},
    {18432, 0xB4499D44, "DOH.EXE"},
    {82038, 0xB5B8BD59, "REVOFDOH.EGA"},
    {75359, 0x857DA6FB, "REVOFDOH.DAT"},
    {47528, 0xC81CDF6A, "ARTHUR.EXE"},
    {292279, 0xC692BDF5, "ARTHUR.MG1"},
    {587475, 0x76D52101, "ASCEND.EXE"},
    {60787718, 0x257D8B6A, "ASCEND02.COB"},
    {296144, 0x18821C07, "BOP.EXE"},
    {221616, 0x69F6A304, "WIN100.OVL"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {128602, 0x78CFD12A, "BALLYHOO.DAT"},
    {83499, 0xAB646B0C, "CHESS.EXE"},
    {339592, 0x074D879D, "ALLCANM2"},
    {129697, 0xDCF1384D, "CHESS2.EXE"},
    {356242, 0x0D9838C4, "ANIMATE1"},
    {212242, 0xCEA84676, "BATTLE.EXE"},
    {124337, 0x2E562F75, "ANIM/HS.A00"},
    {123408, 0x81F3F89D, "INTVGA/INTRO4.VGA"},
    {148055, 0x82B1804E, "BH.EXE"},
    {71906, 0x4C68BA8A, "SCREENS/ALL.PAC"},
    {36779, 0xCC707DD5, "FDAT/FXV1.PAC"},
    {152429, 0x6BF5A417, "BTECH.EXE"},
    {29706, 0x8912E1E2, "DESTRUCT.ICN"},
    {28861, 0xD445C948, "BTTLTECH.ICN"},
    {402642, 0xA3DA13F9, "SKY.EXE"},
    {8829811, 0x0F22659C, "SKY.DSK"},
    {453904, 0x57B85FB7, "KRONDOR.EXE"},
    {11562208, 0x3C1A8A55, "KRONDOR.001"},
    {469, 0x586F59D6, "BCW.COM"},
    {368640, 0xFD925788, "GAME.DAT"},
    {29812, 0xDC7FE941, "BEYONDZO.EXE"},
    {262702, 0x2BA044D2, "BEYONDZO.DAT"},
    {90488, 0x56A5760E, "BM1GM.EXE"},
    {514263, 0x54B4404E, "EGAGRAPH.BM1"},
    {89231, 0xAE9296B2, "BMENACE2.EXE"},
    {479241, 0x0633CB47, "EGAGRAPH.BM2"},
    {124507, 0x1714A63C, "BS_AOG.EXE"},
    {1996008, 0x0DD867D9, "VSWAP.BS1"},
    {144374, 0x106195A8, "BS_FIRE.EXE"},
    {3195112, 0x61BA741F, "VSWAP.VSI"},
    {1280559, 0x1E97A686, "BLOOD.EXE"},
    {123544614, 0x2A339526, "MOVIE/TYPEONEG.AVI"},
    {36, 0xB2368404, "BB.BAT"},
    {89664, 0x37FCC710, "BB2.EXE"},
    {85785, 0x4149BD33, "L4.VS2"},
    {40003, 0x3BCC9357, "XBD.EXE"},
    {33475, 0x0276EAA5, "XBDE.EXE"},
    {30012, 0xEC52711D, "LIB/YAHOO.PSF"},
    {37760, 0x524D3B5C, "BABY2.EXE"},
    {159920, 0x62995096, "BRIX1.EXE"},
    {64772, 0x9900350C, "BILD03.BRI"},
    {64772, 0xC68C5FDB, "BILD02.BRI"},
    {18908, 0xDDC8033D, "BUBBLE.EXE"},
    {102957, 0xC8386161, "SPRITES.ECF"},
    {71538, 0x22D8AD60, "BUBBOB.DAT"},
    {67619, 0x2A9A603D, "START.EXE"},
    {210071, 0x5DCFEB7B, "GAME.OVR"},
    {31687, 0x49585C90, "OLD.COM"},
    {361983, 0xC923A927, "TOURNEY.DAT"},
    {24064, 0x96CF89C9, "BUGS.EXE"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {243524, 0xF361879D, "BUREAUCR.DAT"},
    {63467, 0xF95E984F, "CALGAMES.EXE"},
    {19875, 0x39572D3B, "BMX1.SPR"},
    {19291, 0xEF46947C, "HPSPR.PAK"},
    {26, 0x29B8F879, "CANNON.BAT"},
    {1350605, 0x7F734493, "C1.BIN"},
    {98791, 0x09D486A1, "CANNON.EXE"},
    {728831, 0x3ACC9470, "CF_ENG.DAT"},
    {289, 0x07CB58F1, "CAP.BAT"},
    {3012878, 0x2C83F60C, "MKTSCRN/APACHE.EXE"},
    {98697, 0xBD7A494B, "FR.EXE"},
    {17391, 0x6C5C544C, "FRPAK.001"},
    {16644, 0x96658338, "FRDATA.0"},
    {73379, 0xD531933D, "CAPPO.EXE"},
    {213917, 0xD028602F, "ANIMS/TEST9.ANM"},
    {1386906, 0x8DC65A2F, "3DFX.EXE"},
    {50109320, 0xE4D2F362, "DATA/CUTSCENE/MIX_INTR.SMK"},
    {72832, 0x66BE3F87, "CASTLE.EXE"},
    {48384, 0x11EA9F1A, "CASTLE.RAN"},
    {97872, 0x03A265D0, "CASTLE.EXE"},
    {9104, 0xCDA96C00, "CASTLE.PAK"},
    {83840, 0xD3BB9F28, "CW.EXE"},
    {16384, 0x6D5B558F, "TITLEPIX"},
    {16384, 0x4FEEC9FB, "ESCPIX2"},
    {63, 0x3F416448, "CASTLES.BAT"},
    {316657, 0xFBA652CC, "INTRO.DAT"},
    {246752, 0xBE6B6C8C, "CASTLES2.EXE"},
    {1253323, 0x59DBEC4C, "LIB.CLU"},
    {69078, 0x77E99889, "CATACOMB.EXE"},
    {3796, 0x832DCAC8, "SOUNDS.CAT"},
    {3001, 0x56E837BA, "DEMO.CAT"},
    {78483, 0xE20992C7, "CAT3D.EXE"},
    {258007, 0x7B756D01, "EGAGRAPH.C3D"},
    {45770, 0x0B83952B, "CAVERNS.COM"},
    {43008, 0xE4EFD7FC, "CAVERNS.000"},
    {48302, 0xFEBE3E37, "CAVERNS.EXE"},
    {74064, 0xD8A9DC67, "START.EXE"},
    {267908, 0x4F2DAFBE, "GAME.OVR"},
    {406293, 0x2C258731, "PS10.EXE"},
    {64513482, 0xD7AC7C32, "CSM.BIN"},
    {95744, 0x1393C236, "AFT/AFT.EXE"},
    {9871, 0xD0305411, "AFT/CRASH.PIC"},
    {50, 0xAF829A76, "PLAY.BAT"},
    {339508, 0xEA5B0C28, "3A.LIB"},
    {119312, 0xDFC308CB, "CLYDE1.EXE"},
    {247395, 0xA4180D94, "VOLUME_4.CA2"},
    {61154, 0x95C67D4A, "COMANCHE.EXE"},
    {812397, 0x0E4368B1, "C2.DTA"},
    {2181632, 0x13113BBC, "RA95.EXE"},
    {454605294, 0x07A47814, "MAIN.MIX"},
    {340245, 0xDE898D2B, "K5E2-ASP.EXE"},
    {320398, 0x27EFC526, "K4E1-ASP.EXE"},
    {80329, 0xE2E85D05, "KDREAMS.EXE"},
    {213045, 0x2DC94687, "KDREAMS.EGA"},
    {81619, 0x9DCE0A39, "KDREAMS.EXE"},
    {213045, 0x2DC94687, "KDREAMS.EGA"},
    {44443, 0xFD6DEE90, "SCIV.EXE"},
    {359145, 0x77BEFC5D, "RESOURCE.003"},
    {105089, 0x1808FE65, "SCIDUV.EXE"},
    {718161, 0x8E66118A, "RESOURCE.000"},
    {3005, 0x6C1286E5, "SETSND.EXE"},
    {66016, 0x505B4C77, "ZX.BUM"},
    {37242, 0x0E4B7B16, "CS1X9.XIS"},
    {61963, 0xCE752258, "COSMO1.EXE"},
    {1359957, 0x16FD5B75, "COSMO1.VOL"},
    {1005584, 0x885E070E, "REGRET.EXE"},
    {50853376, 0xF27F4B2C, "STATIC/SHAPES.FLX"},
    {991878, 0x09E186BF, "CRUSADER.EXE"},
    {42218623, 0x13EAFCBE, "STATIC/SHAPES.FLX"},
    {27, 0x448712BF, "GO.BAT"},
    {254799, 0x19F6ED75, "QBASIC.EXE"},
    {70000, 0x53643445, "START.EXE"},
    {272128, 0x4DE0E603, "GAME.OVR"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {112538, 0x692190F1, "CUTHROAT.DAT"},
    {195749, 0xE8687434, "CA-CYBER.EXE"},
    {5685, 0xE37D178F, "IMAGES01.DAT"},
    {4969, 0x5D6FC951, "VOL-001.DAT"},
    {76586, 0x538C30DC, "DAVE.EXE"},
    {86332, 0x18CED5BE, "EGADAVE.DAV"},
    {87294, 0x25771D38, "DAVE2.EXE"},
    {109824, 0x791CABDC, "EGATILES.DD2"},
    {32008, 0x75C4416B, "TITLE2.DD2"},
    {61977, 0xF7907D1F, "DS.EXE"},
    {320232, 0x69D5DE7B, "ART/T2.ANM"},
    {611280, 0xB11EB9FE, "DSUN.EXE"},
    {5067133, 0x5DD6F6D5, "SEGOBJEX.GFF"},
    {6816516, 0xA95C1B3A, "OBJEX.GFF"},
    {6414620, 0xC5F1D675, "3.FLI"},
    {1586019, 0x374E84A8, "DARKLAND.EXE"},
    {1130745, 0x0206EC83, "MSGFILES"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {108420, 0x915A8B6F, "DEADLINE.DAT"},
    {77137, 0xA1D274B5, "START.EXE"},
    {258772, 0x230A1090, "GAME.OVR"},
    {374621, 0x304742DB, "RALLY.EXE"},
    {21516352, 0xECF22897, "SANIM.HAF"},
    {1101785, 0xEA12C8B9, "DESCENTR.EXE"},
    {6856701, 0x3B0B1041, "DESCENT.HOG"},
    {625281, 0x2BE426BD, "DD.EXE"},
    {2097152, 0x2460BE30, "LEVEL007/LEVEL007.000"},
    {478160, 0x1A9ED9B5, "DET001.EXE"},
    {136382, 0x8E2FAF75, "DETGAME1.BIN"},
    {136382, 0x1F6A6FD3, "DETGAME0.BIN"},
    {118006, 0xFE6FEA68, "DLOAD.EXE"},
    {57904, 0xFEBA43C6, "DIGGER.COM"},
    {726, 0x61778DD3, "DIGGER49.PIC"},
    {15, 0x8353AA1C, "DISC.BAT"},
    {344717974, 0x296875B1, "ENGLISH.SMP"},
    {156024, 0xF05135F0, "ALADDIN.EXE"},
    {292684, 0xCA0C22D5, "WNW.AMF"},
    {709865, 0x0563536B, "DOOM.EXE"},
    {4196020, 0x331EBF07, "DOOM1.WAD"},
    {709905, 0xBE91C727, "DOOM.EXE"},
    {4196020, 0x162B696A, "DOOM1.WAD"},
    {709905, 0xBE91C727, "DOOM2.EXE"},
    {14604584, 0xEC8725DB, "DOOM2.WAD"},
    {687001, 0x5F7EDE6F, "DOOM2.EXE"},
    {14824716, 0xC08005F7, "DOOM2.WAD"},
    {78, 0x88539E83, "DRAGON.BAT"},
    {105352, 0x5DA8A3F7, "DDMAIN.EXE"},
    {25820, 0x216435F1, "PLAYER1.EG1"},
    {56673, 0x3664E81C, "DRAGON.COM"},
    {352430, 0x985CFBAB, "DATA2"},
    {58407, 0xBCFC29B4, "DRAGON.EXE"},
    {14667608, 0xD040182C, "S30.MPG"},
    {63485, 0xC2B9E08D, "GAME.EXE"},
    {38784, 0xD5FF6013, "WTILES.DAT"},
    {32034, 0xBCE989CD, "TITLE.DAT"},
    {1179131, 0x1B50472D, "DUKE3D.EXE"},
    {26524524, 0xBBC9CE44, "DUKE3D.GRP"},
    {1178963, 0xB1757729, "DUKE3D.EXE"},
    {11035779, 0x983AD923, "DUKE3D.GRP"},
    {1240151, 0xA15142FE, "DUKE3D.EXE"},
    {44348015, 0xF514A6AC, "DUKE3D.GRP"},
    {54784, 0xD83DD5EC, "DN1.EXE"},
    {32000, 0xA9211BA9, "END.DN1"},
    {32000, 0xDA42D2C6, "DN.DN1"},
    {54423, 0x43F50D6D, "DN3.EXE"},
    {32000, 0x2F078DF9, "END.DN3"},
    {32000, 0xC7685C7D, "DN.DN3"},
    {58852, 0xFCA456A7, "NUKEM2.EXE"},
    {3075327, 0x492CC028, "NUKEM2.CMP"},
    {59552, 0x6C9503EF, "NUKEM2.EXE"},
    {5496675, 0x32199D67, "NUKEM2.CMP"},
    {377, 0x39ADF782, "DUNE.BAT"},
    {130328, 0x6CC14781, "PRT.HNM"},
    {57520, 0x8537CDAF, "DUNEPRG.EXE"},
    {367760, 0x3B544DA8, "DUNE2.EXE"},
    {1310138, 0x5040E884, "SOUND.PAK"},
    {478, 0x7B0C4B20, "HACK.BAT"},
    {7083229, 0x58B4D05F, "HACK.RES"},
    {1913499, 0x80927F85, "KEEPER.EXE"},
    {23618254, 0x7BA70671, "SOUND/SOUND.DAT"},
    {11603, 0x8DA23EF4, "DM.EXE"},
    {398925, 0x4C03CC00, "EUDATA/GRAPHICS.DAT"},
    {47064, 0x6D9624EB, "DUNGEONS.COM"},
    {32768, 0x8DEB1082, "DUNGEONS.000"},
    {747537, 0x8A119011, "EWJ.EXE"},
    {8520733, 0x8381DAE7, "EWJ1.DAT"},
    {63095, 0x6515DAE8, "SCIDHUV.EXE"},
    {1413719, 0x51B7948D, "RESOURCE.001"},
    {35, 0x839B1667, "ELECTRO.BAT"},
    {326016, 0x80C84D78, "EM.DAT"},
    {74480, 0x9E852B70, "ELITES.EXE"},
    {73536, 0x2329F681, "ELITEL.EXE"},
    {103418, 0xDF407501, "ELITE.EXE"},
    {278597, 0xAEC49801, "ELITE.GRF"},
    {525288, 0xBEBFE243, "EMPIRE.EXE"},
    {512934, 0x5A4C6CA7, "EMPIRE.EX2"},
    {12928, 0x4F62E6F4, "ENCHANT.COM"},
    {129728, 0x77E87D41, "ENCHANT.DAT"},
    {85, 0x1F4A9A06, "START.BAT"},
    {298763, 0x2D20BA95, "PINBALL/EP8.EXE"},
    {254556, 0x95D35B4D, "DOS4GW.EXE"},
    {1040000, 0x5CD8AEFC, "PIC_B.BND"},
    {264480, 0xBA63F4B9, "EOB.EXE"},
    {355402, 0x7B20DFE6, "EOBDATA4.PAK"},
    {333296, 0x3DCADD80, "START.EXE"},
    {41549, 0x7F1B159F, "DUNG.VCN"},
    {36210, 0x7860B7FC, "LEVELS.TMP"},
    {30, 0xE7418657, "EYE.BAT"},
    {4405066, 0x04A140FF, "EYE.RES"},
    {95577, 0xD673672F, "VGAME.EXE"},
    {114160, 0xC0F3B7F1, "TITLE-3A.PAN"},
    {78576, 0x9C15125F, "BUNKER.PAN"},
    {54016, 0xFE5E1913, "F15.COM"},
    {31, 0x8386FC2C, "F15.BAT"},
    {87443, 0x1F3584AC, "EGAME.EXE"},
    {32158, 0xD0352920, "F15DGTL.BIN"},
    {128745, 0x724D5582, "F15.EXE"},
    {2792652, 0x0ECB4551, "RAP.SPR"},
    {89741, 0xBFAA1A13, "EGAME.EXE"},
    {87599, 0x8D7ACED5, "START.EXE"},
    {58205, 0x46C5315D, "END.EXE"},
    {1206158, 0x982DEAB2, "FALCON3.EXE"},
    {516780, 0x2C7B76A4, "MEDIA/ANM3"},
    {120608, 0x9FB25DB6, "FALLOUT.EXE"},
    {41529, 0x90D9B477, "FALLOUT.DOK"},
    {15632, 0x1FD08AA8, "LISTWALH.EXE"},
    {956975, 0x08F6AC04, "FATAL.EXE"},
    {952875, 0x875A85E3, "FATDATA/FATAL.EXE"},
    {816980, 0x2D5602DB, "FIFA.EXE"},
    {890703, 0xA28C1B99, "GFX/FIELD.PCX"},
    {1531215, 0x0711AE14, "FIFA96.EXE"},
    {14144472, 0x247E6128, "SOUND/QUE_FULL.ASF"},
    {6656, 0xAE42239F, "FB.EXE"},
    {31856640, 0x16744D44, "DATA/CREDITS.SEQ"},
    {71005, 0xCB2974D0, "SIERRA.EXE"},
    {5233230, 0x7CDED47F, "RESOURCE.000"},
    {111151, 0x8749AE60, "FRONTIER.EXE"},
    {118510, 0x014D04C1, "EL2G.GRF"},
    {34820, 0x85B5E1C3, "BAREM.ROL"},
    {2097152, 0x3169D88F, "FIRSTENC.EXE"},
    {2097152, 0x3F5CCFBD, "EDPMI.SWP"},
    {893206, 0xCFBCBEA3, "IMUSE.EXE"},
    {156040097, 0x64B998D6, "FT.LA1"},
    {692384, 0x30EE0B69, "SIERRA.EXE"},
    {354272859, 0xE993DF3A, "AUD/RESOURCE.AUD"},
    {36603, 0x471423DB, "GAME.EXE"},
    {347622, 0xF4B8AA0D, "GAME.OVR"},
    {32809, 0x36E3CD4E, "GPROG.EXE"},
    {83968, 0xC248C281, "GDATA.EGA"},
    {68864, 0xCCBF68A9, "GAUNTLET.DAT"},
    {336742, 0xC4AF2B7A, "GC.EXE"},
    {114860, 0x959B1796, "INTRO.EXE"},
    {92042, 0x9ADA6021, "RANDEVNT.CAT"},
    {80202, 0x12C20366, "LOADER.EXE"},
    {644169, 0x9627B236, "DISK3.STK"},
    {89398, 0x6B196FAC, "LOADER.EXE"},
    {970686, 0x11549A07, "DISK2.STK"},
    {232192, 0xD01CAB27, "GOB3.EXE"},
    {3946534, 0x76AAFABC, "EXT.STK"},
    {188314, 0x263D23E7, "GOLD.EXE"},
    {32014, 0xC29E7202, "ENDE.BMC"},
    {26260, 0x270AE860, "TITLEE.BMC"},
    {7491, 0x29C835EA, "GOLD.EXE"},
    {42272, 0xD9848E9A, "HERO.SPR"},
    {40497, 0xB06C70DC, "AXE.DAT"},
    {87411, 0xE4835729, "GPEGA.EXE"},
    {77497, 0x876DAABF, "GPCGA.EXE"},
    {77401, 0x580EA80D, "GPTDY.EXE"},
    {3432, 0xBB39FD7D, "GS.COM"},
    {227723, 0x4437AA36, "CAT1"},
    {949, 0xB12B5645, "GS2000.COM"},
    {1014928, 0xABC21DA8, "GS2000.CAT"},
    {28576, 0x2383F7AB, "STUDIO.EXE"},
    {3987844, 0xA2B110EF, "HARRY.-0"},
    {119973, 0x4E01AEF6, "HANSE.EXE"},
    {29486, 0x505575F7, "HANS_EGA.EGA"},
    {24448, 0x9F061C4B, "H_FLOTT.EGA"},
    {53878, 0x269C89FB, "HARD.EXE"},
    {21789, 0xD5FC0AFF, "FILES/LOADING.VPX"},
    {21272, 0x584D713B, "FILES/OBJECTS.DAT"},
    {435744, 0xFF03D0DB, "HARPOON.EXE"},
    {496138, 0x4C58B13E, "GIUKEGA.RES"},
    {290496, 0xA5E9B453, "HOC.EXE"},
    {727756, 0xA995BFBC, "VOLUME.005"},
    {9104, 0xE91576CB, "HLFILE01.EXE"},
    {455232, 0xF24A5D58, "HL.DAT"},
    {717239, 0x499749D7, "HERETIC.EXE"},
    {11096488, 0x77482D1E, "HERETIC.WAD"},
    {728031, 0xE8A84E57, "HERETIC.EXE"},
    {11095516, 0x54759180, "HERETIC.WAD"},
    {1218871, 0xDBC238B8, "HEROES.EXE"},
    {19945814, 0x334B5A2B, "DATA/HEROES.AGG"},
    {11776, 0x1C8F457A, "SETUP.EXE"},
    {43363062, 0x40B1881B, "HEROES2/DATA/HEROES2.AGG"},
    {97005, 0x0B93BE42, "START.EXE"},
    {64256, 0x9474F08B, "OS5678.DAT"},
    {64256, 0xC85FF368, "OS1234.DAT"},
    {923019, 0x741BB161, "HEXEN.EXE"},
    {20273, 0x91F13FA1, "SERSETUP.EXE"},
    {931829, 0x92D2FD31, "HEXEN.EXE"},
    {20128392, 0xEECE0236, "HEXEN.WAD"},
    {923019, 0x741BB161, "HEXEN.EXE"},
    {4440584, 0xFD5EB11D, "HEXDD.WAD"},
    {114, 0x87CCD556, "HILLSFAR.BAT"},
    {146680, 0x8B24D392, "MAIN.EXE"},
    {108300, 0x5065BEF4, "PACKWALL.OUT"},
    {32, 0x979FF241, "HIOCTANE.BAT"},
    {12817488, 0xAD46F19E, "DATA/INTRO.DAT"},
    {182656, 0xBA26F8FA, "HOCUS.EXE"},
    {6101525, 0x977C45C3, "HOCUS.DAT"},
    {55228, 0x1FB3E4FA, "HOVER.EXE"},
    {125054, 0xAC59130C, "EGAGRAPH.HOV"},
    {103704, 0x6C6BA319, "DSOUND.HOV"},
    {117485, 0xF9180486, "HUGO.EXE"},
    {527321, 0xBC24A511, "SCENERY.DAT"},
    {110587, 0xC2E4F80E, "HUGO.EXE"},
    {484746, 0x5B83B044, "SCENERY1.DAT"},
    {114419, 0x253A1F85, "HHH.EXE"},
    {21392, 0xFC985BF8, "GARDEN.ART"},
    {16471, 0x1BB2C5D1, "BASEMENT.ART"},
    {1156502, 0x0DCE893E, "MAINDOS.EXE"},
    {5831571, 0x6E7BA8B5, "BALTAZAR/DATA/TEST.PFM"},
    {718336, 0xCA793BD5, "MAIN.EXE"},
    {97003018, 0x28BE35DF, "INTRO/BLOCK23.ANI"},
    {70192, 0x224604A4, "IM2_MCGA.EXE"},
    {70128, 0x3250D639, "IM2_CGA.EXE"},
    {40051, 0x208836B9, "ATLANTIS.EXE"},
    {149867609, 0x028AD944, "ATLANTIS/MONSTER.SOU"},
    {40051, 0x208836B9, "ATLANTIS.EXE"},
    {149867609, 0x028AD944, "ATLANTIS/MONSTER.SOU"},
    {117788, 0x1A2A454E, "INDY256.EXE"},
    {150141, 0x1C0D2712, "79.LFL"},
    {132794, 0x1AE3E46B, "82.LFL"},
    {100367, 0xC7D4F998, "INDY3.EXE"},
    {65505, 0x25E48491, "79.LFL"},
    {63918, 0xC684B582, "15.LFL"},
    {159593, 0xBA3AF439, "INDY.EXE"},
    {245201, 0xC0C36091, "INDY.2"},
    {737105, 0xB0048163, "INDYCAR.EXE"},
    {1304467, 0xE3DAB986, "TRACKS/LAGUNA/LAGUNA.DAT"},
    {12928, 0x5B731280, "INFIDEL.COM"},
    {113344, 0x78CC2123, "INFIDEL.DAT"},
    {42662, 0xE301ABF9, "START.EXE"},
    {76184, 0xEB4D8FD3, "IBOISHAR.IO"},
    {68590, 0xF7D4903E, "PRESEN.IO"},
    {84265, 0x6919AE6C, "GOLF.EXE"},
    {24703, 0x49E39115, "SCREENS2.PMT"},
    {20932, 0xEADB7B43, "DATA2.DM"},
    {1017499, 0xE28073A6, "JA.EXE"},
    {5160908, 0x4C62120D, "INV/82_135"},
    {239872, 0x6C91A6EC, "FILE0001.EXE"},
    {1935909, 0xC808D317, "ENDE6.0SC"},
    {239616, 0xAC6EA9B5, "JAZZ.EXE"},
    {220509, 0x1E5A79A9, "MENU.000"},
    {106842, 0x836605A2, "JF.EXE"},
    {265160, 0x3D6AA9DB, "EDATA.DAT"},
    {160263, 0xC31F2B27, "OLD_JET/JETPACK.EXE"},
    {141152, 0xF14432AE, "JETPACK.EXE"},
    {76862, 0x534D43C8, "SQUAREZ/OLD_SQZ/SQUAREZ.EXE"},
    {206712, 0x171E9EC0, "JJFILE1.EXE"},
    {263884, 0x0759F3CE, "JILL3.SHA"},
    {224736, 0x7AA3D258, "MFB.EXE"},
    {32000, 0x8068B88B, "TITLE.TGA"},
    {27177, 0x0736864F, "GRAPHICS.TGA"},
    {55738, 0xE57AD9CD, "LOADER.COM"},
    {40832, 0xA76C9395, "RFOND2.TOT"},
    {32384, 0x1B8D753B, "RFOND1.TOT"},
    {87958, 0x127CB4B8, "KARATEKA.EXE"},
    {15360, 0x248FEFA3, "CASTLE.BCG"},
    {10241, 0x6BD08009, "ALLPAL.BAK"},
    {56083, 0x34FA3344, "PROG.EXE"},
    {98932, 0x036E92DF, "GRAPHIC.EGA"},
    {39097, 0xCAD23BF3, "DOS.ALL"},
    {49184, 0x6951B9A2, "KINGDOM.COM"},
    {26624, 0xD0D57C0E, "KINGDOM.000"},
    {148800, 0xE4FA6169, "KINGDOM.EXE"},
    {79863, 0x1227EB76, "KB.EXE"},
    {340983, 0x9D0E1416, "416.CC"},
    {2266, 0x52D2102D, "SIERRA.COM"},
    {198087, 0x553FE9C2, "VOL.1"},
    {3121, 0x5533800B, "SIERRA.COM"},
    {200630, 0x5B5E75A0, "VOL.1"},
    {3121, 0x5A9A3B2B, "SIERRA.COM"},
    {247952, 0xBC52A0FD, "VOL.2"},
    {2944, 0x2FB13A7E, "SIERRA.COM"},
    {247952, 0xBC52A0FD, "VOL.2"},
    {8048, 0x5E7F9883, "CPC.COM"},
    {206032, 0x3CD48B57, "VOL.3"},
    {8048, 0x5E7F9883, "CPC.COM"},
    {365256, 0xD1DB3B70, "VOL.1"},
    {73375, 0x825987C1, "SIERRA.EXE"},
    {358513, 0x57F8858A, "RESOURCE.003"},
    {25, 0x8B2AC6A6, "KQ4.BAT"},
    {705074, 0x69E5E548, "RESOURCE.003"},
    {76, 0x90E77BCE, "KQ5.BAT"},
    {1195538, 0xF688B760, "RESOURCE.002"},
    {76, 0x90E77BCE, "KQ5.BAT"},
    {669919, 0x5A9AB3E2, "RESOURCE.005"},
    {67778, 0x32BE4E63, "SIERRA.EXE"},
    {7863324, 0x34E9A5C4, "RESOURCE.000"},
    {67778, 0x32BE4E63, "SIERRA.EXE"},
    {7863324, 0x34E9A5C4, "RESOURCE.000"},
    {372832, 0x3972E382, "MAIN.EXE"},
    {2287524, 0x47E9057A, "CHAPTER1.PAK"},
    {501230, 0x9B4C924D, "LSQDBCC.EXE"},
    {353782, 0x26C876A1, "SQUAD.EXE"},
    {34390, 0x7068DF55, "LEATHER.EXE"},
    {159929, 0xE7D66C3E, "LEATHER.DAT"},
    {186885, 0x71F1251D, "RUN.EXE"},
    {1468998, 0xC64D8D7B, "LAND2.FLI"},
    {21, 0x6C10024E, "SIERRA.BAT"},
    {682911, 0xC1C09A28, "RESOURCE.003"},
    {159184, 0xA81768DE, "SIERRA.EXE"},
    {5789138, 0xE9D3AD99, "RESOURCE.000"},
    {73697, 0x3DE4DC73, "SCIV.EXE"},
    {348331, 0x7807636D, "RESOURCE.002"},
    {75203, 0xCE7EFB20, "SCIV.EXE"},
    {577059, 0xFF6C660C, "RESOURCE.002"},
    {2944, 0x066ED68D, "SIERRA.COM"},
    {237821, 0x42C8CD81, "VOL.2"},
    {32785, 0x8458C7C6, "VGALEMMI.EXE"},
    {56472, 0x5CB968BF, "MAIN.DAT"},
    {34827, 0x78B5DEBA, "VGASPEC3.DAT"},
    {32782, 0xF98DB150, "VGALEMMI.EXE"},
    {56472, 0x5CB968BF, "MAIN.DAT"},
    {34827, 0x78B5DEBA, "VGASPEC3.DAT"},
    {84596, 0xDA959CE2, "LEMMINGS/VGALEMMI.EXE"},
    {691952, 0x9BDCB845, "L2/MUSIC/SBLAST.VOC"},
    {6716, 0x15AD1E74, "L2.EXE"},
    {691952, 0x9BDCB845, "MUSIC/SBLAST.VOC"},
    {67476, 0x00460F9F, "LEMONADE.EXE"},
    {23964, 0x240DD8A3, "LEMONADE.BAS"},
    {211009, 0xDFA70F3C, "EXE.EXE"},
    {288015, 0x3BC1942D, "DATAC.DAT"},
    {1117, 0xCA06A497, "START.BAT"},
    {279729, 0x39A75541, "LHX.EXE"},
    {441484, 0x28CD7BAB, "LINKS386.EXE"},
    {3106849, 0xEB30AB17, "PEBBLE_B.CRH"},
    {36, 0x68F3DF31, "LINKS.BAT"},
    {362496, 0x6D222D1E, "TORREY2"},
    {273793, 0x9ACD1D09, "LBA.EXE"},
    {3977143, 0xD2D99C9A, "LBA_BRK.HQR"},
    {59904, 0xF4D81FB7, "LODERUNR.COM"},
    {82944, 0x4C752D66, "TABLEAUX.LDR"},
    {102339, 0xD3FA7819, "LOOM.EXE"},
    {59059, 0x1E4BE4CE, "34.LFL"},
    {58793, 0x87B5808F, "02.LFL"},
    {117089, 0xC932C39D, "LOOM.EXE"},
    {4059462, 0x3359482B, "DISK01.LEC"},
    {635184, 0x2165DBD6, "LORDS.EXE"},
    {631807, 0xF2AD3F81, "PORT.VAS"},
    {1022011, 0x12EC08ED, "L2D.EXE"},
    {167943896, 0x6328EEB3, "FILES/WAV/PUMKIN.WAV"},
    {97726, 0x0EAFB318, "EDENPRG.EXE"},
    {448040496, 0x6881F1B4, "EDEN.DAT"},
    {42111, 0x8B79626A, "LOTUS.EXE"},
    {1337856, 0x394CB1B6, "LOTUS.DAT"},
    {136956, 0x614E4139, "LURE.EXE"},
    {699072, 0x9B2ED166, "DISK3.VGA"},
    {8486, 0xD21B8B7F, "TANK.COM"},
    {173899, 0x941BC0EA, "GAME.TNK"},
    {931741, 0xD4238998, "PRINCE.EXE"},
    {467798, 0xCAC05CED, "NIK-117.FLC"},
    {182367, 0x0F98E3B8, "MADDOG.EXE"},
    {114633310, 0xDC107C88, "MADDOG.LIB"},
    {914773, 0xABBF5B75, "DATA/MAIN.EXE"},
    {1444428, 0x2140C8C9, "DATA/SNDS0-1.DAT"},
    {1039105, 0x29F7EF08, "NETHERW.EXE"},
    {36557136, 0xF89E01F8, "INTRO/INTRO.DAT"},
    {85104, 0x7514AE22, "STRYKER.EXE"},
    {932247, 0xDDB60023, "VOLUME3B.MS3"},
    {3134, 0x829DBDEF, "SIERRA.COM"},
    {202054, 0x220E1D27, "MH2VOL.5"},
    {3134, 0x829DBDEF, "SIERRA.COM"},
    {207016, 0x86B9D86A, "MHVOL.3"},
    {72899, 0xB2199B55, "MANIAC.EXE"},
    {25508, 0xD27491C8, "44.LFL"},
    {23596, 0x91704146, "04.LFL"},
    {70389, 0x8610C3C8, "MANIAC.EXE"},
    {10986, 0x9A41A8E2, "45.LFL"},
    {10569, 0x40E914D4, "30.LFL"},
    {38586, 0xBC7796AA, "DOTT.EXE"},
    {11290730, 0xD05B5DFE, "TENTACLE.001"},
    {148149, 0xE0FD1053, "TENTACLE.EXE"},
    {10049341, 0x751A0B39, "TENTACLE.001"},
    {41228, 0xF73E0C42, "MARBLE.COM"},
    {608256, 0x7A2A9AF1, "MARBLE.DAT"},
    {219456, 0x73E8865E, "MARIO.EXE"},
    {4179069, 0x1CDBF995, "MARBIN.V2L"},
    {132320, 0x410D1E76, "MARIO.EXE"},
    {5574135, 0x307697E9, "MARIO.V2L"},
    {61419, 0xA5D897B3, "MM.EXE"},
    {652361, 0x9DD5F82D, "CAFE1.AP"},
    {979488, 0x79B38E89, "WIZARDS.EXE"},
    {2838117, 0xCBC41409, "SOUNDFX.LBX"},
    {563328, 0xECF5F814, "STARMAP.EXE"},
    {1859531, 0xC98EFCC6, "INTRO.LBX"},
    {2612010, 0x54BD7719, "ORION2.EXE"},
    {1564160, 0x11BB01E1, "ORION95.EXE"},
    {123051, 0xF173CC52, "MS.EXE"},
    {190744, 0xFC0951A9, "SPEECHRS.ACC"},
    {174533, 0x7E06BB28, "BTECH.EXE"},
    {328171, 0x2FF6A683, "MW_PICS.BIN"},
    {218284, 0x66A135FC, "M.EXE"},
    {76766, 0xDAB36E94, "M_EXE"},
    {48134, 0x9662400F, "MRMIES.LBM"},
    {2685, 0x80F8C887, "MENZO.BAT"},
    {55264696, 0xB868B6CF, "RES10"},
    {444592, 0xD537A5D2, "MERCHANT.EXE"},
    {162086, 0xD1463EE0, "400VEN.PCX"},
    {144763, 0x4D10A5F8, "SENAT400.PCX"},
    {28942, 0x4D0CD204, "MICRO.EXE"},
    {54273, 0x1768493E, "GFX1.GFX"},
    {28625, 0x43C8D805, "DRIVER1.BIN"},
    {38228, 0x7D3D0219, "XEEN.EXE"},
    {13435646, 0xECF2E3AB, "XEEN.CC"},
    {53681, 0x8415886F, "XEEN.EXE"},
    {11219832, 0xB5AA81AC, "DARK.CC"},
    {77824, 0x6E4D5F65, "MM2.EXE"},
    {168257, 0x5D5906E8, "MONSTERS.16"},
    {124291, 0x2B9CD557, "MONSTERS.4"},
    {142, 0x37F50071, "MM3.COM"},
    {3430389, 0x3F81A95F, "MM3.CC"},
    {108192, 0xC382E91C, "TITAN.EXE"},
    {133567, 0x49D46045, "DISK2.DAT"},
    {82485, 0xC61548F3, "DISK1.DAT"},
    {114195, 0xC568563E, "MONKEY2.EXE"},
    {9080329, 0x7D304571, "MONKEY2.001"},
    {110811, 0x0A93F8AC, "MONKEY2.EXE"},
    {9080329, 0x7D304571, "MONKEY2.001"},
    {75385, 0x6A183E71, "BASH1.EXE"},
    {989842, 0xA372B3D3, "BASH1.DAT"},
    {67979, 0x2C601517, "MARS1.EXE"},
    {16600, 0xC2373323, "MARS1.IGS"},
    {7947, 0xE041A5E3, "MARS1.CF1"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {128828, 0xC1A120A0, "MOONMIST.DAT"},
    {104316, 0x2FDC68F1, "WORLD.EXE"},
    {175063, 0x94B20D7F, "WORLD.PIC"},
    {429219, 0x9802BB9B, "MORIA.EXE"},
    {9761, 0x06F622EB, "FEATURES.NEW"},
    {4143, 0xF0BB9AC6, "MORIA.MAN"},
    {430111, 0xF2C8C29F, "MK.EXE"},
    {681044, 0x1540C5E9, "NINJA.GRA"},
    {1496497, 0x6E54247E, "MK3.EXE"},
    {9015508, 0xD9652F78, "DATA.MK3"},
    {861145, 0xDB1EDBE7, "MK2.EXE"},
    {630128, 0xBB32AAFE, "GO.GRA"},
    {54384, 0xD0FCB87F, "MAIN.EXE"},
    {51456, 0x1669D97F, "MAIN2.COM"},
    {16468, 0x50BCE0B5, "LOGO.COM"},
    {102400, 0xBF223C4D, "TOWERS.EXE"},
    {2281633, 0xC4BB9EB3, "SWMYSTUS.DAT"},
    {978491, 0xAD98967A, "NASCAR.EXE"},
    {1434661, 0x3FA00203, "CARS/CARS94/CARS94.DAT"},
    {1101579, 0xBF9645F4, "NBA95.EXE"},
    {22664492, 0x228AE97D, "ART/PORTRAIT/PORTS1.RSH"},
    {992166, 0x6CF5C119, "NETHACK.EXE"},
    {304434, 0x2B354D77, "INFO/SPOILERS.700"},
    {4340674, 0xC411BEEF, "RALLY.RNC"},
    {229020, 0xCAE95949, "RAL_INTR.MOD"},
    {94921, 0xE1979265, "NEURO.EXE"},
    {361755, 0xF2E46CBE, "NEURO2.DAT"},
    {229286, 0x6A07D0C1, "CSG94SW.EXE"},
    {1094, 0x96A59B68, "NJD94"},
    {1058, 0xBAC8E034, "NYR94"},
    {5859560, 0x4E162257, "LOGO.EXE"},
    {196655466, 0x079E1F64, "DIGI/SOUND.RAW"},
    {33007, 0x17ABA803, "VGALEMMI.EXE"},
    {112780, 0x0F8EA285, "MAIN.DAT"},
    {32778, 0x589F3240, "VGAGR2.DAT"},
    {32646, 0x812CC996, "VGALEMMI.EXE"},
    {112780, 0x0F8EA285, "MAIN.DAT"},
    {32778, 0x589F3240, "VGAGR2.DAT"},
    {177296, 0x84A679BC, "OILEGA.EXE"},
    {146957, 0x9F33ABA1, "DATEN2.EGA"},
    {135592, 0x80C7FFD4, "SHOW.EGA"},
    {254556, 0x95D35B4D, "DOS4GW.EXE"},
    {992640, 0x4B3A140D, "KATUSHAI.BK"},
    {21116, 0x579ACBF3, "INTRO.EXE"},
    {1733688, 0x0D8B076B, "COLIN.FLI"},
    {21316, 0x06098240, "WORLD.EXE"},
    {209410, 0xC691FE02, "BANK01"},
    {41229, 0xB5BC6772, "OVERKILL.EXE"},
    {403550, 0x3F5769AD, "OVERKILL"},
    {811233, 0x0BFD544E, "EXE/PANZER.EXE"},
    {481903, 0x7927839C, "EXE/SOUND.EXE"},
    {36093, 0xE3C6F316, "PAPERCG2.EXE"},
    {31710, 0x9A6991C3, "SPRITE.EGT"},
    {29952, 0x63100FA2, "PAPERCGT.EXE"},
    {6765, 0x17E4D6EB, "PARATROP.COM"},
    {310, 0x56B47575, "DREAMS.BAT"},
    {222304, 0x69CE4FE3, "INTRO.MOD"},
    {1742, 0x6AE33FB1, "PINBALL.EXE"},
    {536822, 0xB96D3743, "TABLE1.PRG"},
    {4459159, 0x3C79B303, "ILLUSION.EXE"},
    {715, 0x714DB7D4, "KIXX.BAT"},
    {148142230, 0x7AE1806E, "SIERRA/SIERRA/KQ6DEMO/RESOURCE.AUD"},
    {289503, 0xD632DB78, "PIRATESG.EXE"},
    {355920, 0xD85B59F7, "PCX/CABIN.PCX"},
    {289503, 0xD632DB78, "PIRATESG.EXE"},
    {355920, 0xD85B59F7, "PCX/CABIN.PCX"},
    {35, 0x41FEDD04, "GAME.BAT"},
    {63857, 0x684E26B2, "YOHO.EXE"},
    {21094, 0xCA9F0D23, "MAIN.COM"},
    {33946, 0x97B2D632, "PLANETFA.EXE"},
    {136561, 0xA75F42F5, "PLANETFA.DAT"},
    {73375, 0x45B0CBC7, "SIERRA.EXE"},
    {354991, 0xF9310C66, "RESOURCE.006"},
    {62676, 0x0FECF427, "SCIDHUV.EXE"},
    {1196787, 0xA32A321E, "RESOURCE.001"},
    {10, 0xBFD3A781, "PQ.BAT"},
    {6401433, 0xB960C611, "RESOURCE.000"},
    {26, 0xCE85A37C, "PQ4.BAT"},
    {15141432, 0x52F8890A, "RESOURCE.000"},
    {65231, 0x411B5D7F, "START.EXE"},
    {206105, 0x7E3735DA, "GAME.OVR"},
    {64203, 0x03A4FB85, "GAME.EXE"},
    {648158, 0x996096C7, "INTRO.BMA"},
    {84959, 0x5C0995CE, "POPULOUS.EXE"},
    {32160, 0x4B3EABE1, "DATA/VGALAND3.DAT"},
    {32160, 0x1CD41C10, "DATA/VGALAND2.DAT"},
    {210385, 0x302702A1, "POP2.EXE"},
    {4848180, 0x72D78B46, "DATA/INTRO.DAT"},
    {24, 0xBF76C459, "PM.BAT"},
    {1395022, 0xA2447F06, "POWER.FLC"},
    {839528, 0xFA43F78C, "PS.EXE"},
    {2202087, 0xAD6978D3, "TILES026.ART"},
    {164166, 0x396AC362, "HISTORIK.EXE"},
    {295166, 0x2238D4E8, "FILESB.VGA"},
    {87542, 0xD8D6AADD, "PRE2.EXE"},
    {93621, 0x96EC5A28, "SPRITES.SQZ"},
    {55917, 0xEB594778, "SAMPLE.SQZ"},
    {1673949, 0x2D6BBA56, "PRAGE.EXE"},
    {1673864, 0xF3E41E17, "S08ATTRC.GRA"},
    {110855, 0x486993FF, "PRINCE.EXE"},
    {50101, 0x6B313CEC, "DIGISND1.DAT"},
    {37149, 0x90E5EDB6, "KID.DAT"},
    {121027, 0x584CDB3A, "PRINCE.EXE"},
    {48545, 0xBF4D0F41, "DIGISND1.DAT"},
    {37149, 0x90E5EDB6, "KID.DAT"},
    {292865, 0x93BD46E8, "PRINCE.EXE"},
    {1118400, 0xFE5ECD5A, "NISDIGI.DAT"},
    {290415, 0x9B49CB83, "PRINCE.EXE"},
    {1118400, 0xFE5ECD5A, "NISDIGI.DAT"},
    {558080, 0x838FEA97, "VQUAKE.EXE"},
    {34257856, 0x2E803216, "ID1/PAK1.PAK"},
    {553089, 0x096FF811, "Q.EXE"},
    {1354232, 0xFB1B9B59, "INTRO.FLI"},
    {76179, 0xB1F69B40, "SCIV.EXE"},
    {644443, 0x65E1F9B9, "RESOURCE.004"},
    {538, 0x0D3EAB36, "SIERRA.COM"},
    {982830, 0xA0915934, "RESOURCE.004"},
    {67778, 0x7BE0254A, "SIERRA.EXE"},
    {5868000, 0xBB23746B, "RESOURCE.000"},
    {27, 0xAC945400, "SHADOWS.BAT"},
    {11003589, 0xD5CD3862, "RESOURCE.000"},
    {58999, 0x96E391F0, "RAMPAGE.EXE"},
    {23072, 0x3AFAFE24, "MONSTERS.P4"},
    {20556, 0xA304CFCC, "MONSTERS.P16"},
    {18350, 0xFC85EFD5, "AE.EXE"},
    {4027556, 0x2D5AF23F, "RAPTOR/FILE0001.GLB"},
    {381660, 0x40F76324, "SINSTALL.EXE"},
    {3386939, 0xB3C4D808, "RES3"},
    {428743, 0x265AC009, "RAYMAN.EXE"},
    {3009138, 0x39FB2DAC, "VIGNET.DAT"},
    {155707, 0x19C75D23, "RFTS.EXE"},
    {53400, 0x0759624D, "EGA.PCX"},
    {21353, 0x30F96E95, "HGC.PCX"},
    {550368, 0xC3F207C7, "BLADEM.EXE"},
    {4723042, 0xEA186EB3, "BLADE.DAT"},
    {298014, 0x1E87BF3A, "RB.EXE"},
    {562539, 0xE2467CCC, "VOLUME.006"},
    {3750, 0x4FEDD3BE, "REDSTORM.COM"},
    {347341, 0x79C41FA4, "ANIMS"},
    {1172333, 0x455DE2CD, "RR.EXE"},
    {141174222, 0x19D9BC79, "REDNECK.GRP"},
    {35207, 0x8647BC80, "ROVER.EXE"},
    {41955, 0xAEDE50E6, "S_PLAY.ROV"},
    {24896, 0x94CE2EBA, "EGAPLANE.ROV"},
    {110560, 0x91B15A97, "RETURN.EXE"},
    {9209, 0xA072A2C4, "LIST.COM"},
    {52585, 0x1BC6EFF8, "MADE.EXE"},
    {21117714, 0xE7091CFC, "RTZ.PRJ"},
    {108, 0xD858BD01, "START.BAT"},
    {48011015, 0xE47EC062, "CD05/SCENE/VH3_1_P1.AVI"},
    {102094, 0x70BA720B, "DRAGON.EXE"},
    {1425761, 0x2E5CF95E, "VOLUME.002"},
    {254556, 0x95D35B4D, "DOS4GW.EXE"},
    {74371914, 0xF49CC3B4, "RISE.SMD"},
    {1127105, 0x5833595E, "ROTT.EXE"},
    {14610173, 0xD391FD5A, "DARKWAR.WAD"},
    {62338, 0xE6C70AE4, "ROUND42.COM"},
    {142055, 0xBC25B8D8, "SAMNMAX.EXE"},
    {13358838, 0x3C8F9D4C, "SAMNMAX.SM1"},
    {142071, 0xC043CAF6, "SAMNMAX.EXE"},
    {13358842, 0xE708AFE0, "SAMNMAX.SM1"},
    {60105, 0xFCBB4444, "SARGON5.EXE"},
    {156606, 0xE8486154, "SCREENE.HUH"},
    {78149, 0x8DA03004, "OPENE.BOK"},
    {415456, 0x5B12ABB3, "SCORCH.EXE"},
    {139961, 0xBC2D1D4F, "ICE003.MTN"},
    {136992, 0xAF0BDBFA, "ROCK003.MTN"},
    {1034923, 0xA102B6D3, "STARTH.EXE"},
    {3711054, 0xC825ACE4, "GFX/GRAF.DAT"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {116802, 0x564C7779, "SEASTALK.DAT"},
    {63569, 0x6F2C0CAA, "SAM1.EXE"},
    {129024, 0xDA06A3DE, "SAM101.GFX"},
    {34272, 0x57554BCA, "SAM103.GFX"},
    {63950, 0x26410B95, "SAM2.EXE"},
    {129024, 0x4FEC6E40, "SAM201.GFX"},
    {34272, 0xB8B09CB6, "SAM203.GFX"},
    {72097, 0x33742B87, "START.EXE"},
    {278528, 0x3EB7356A, "GAME.OVR"},
    {102848, 0x769960E6, "FLIGHT.OVL"},
    {81536, 0xA14FD874, "FRONTEND.OVL"},
    {72312, 0x95A7C713, "FE/RECORDG.PAC"},
    {1920753, 0x1CAB172B, "SWS.EXE"},
    {495436, 0xBB020AFC, "SOUND.EXE"},
    {28208, 0xB22FBF8C, "FMPLAY/SENTINEL.EXE"},
    {231093, 0x85C1342D, "FMDAT/FMLO4.P80"},
    {1967420, 0xB904CA0E, "SW.EXE"},
    {25833456, 0xF21A6B35, "SW.GRP"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {189220, 0x8A7CFCB3, "SHERLOCK.DAT"},
    {29953, 0xD8316482, "SHOGUNT.EXE"},
    {29489, 0x9419A984, "SHOGUNI.EXE"},
    {24576, 0x2968A60E, "CHARSETT.BIN"},
    {302982, 0x40D34607, "CIV.EXE"},
    {37923, 0xC903B4DD, "ASOUND.CVL"},
    {302982, 0xFAAD94AA, "CIV.EXE"},
    {37923, 0xC903B4DD, "ASOUND.CVL"},
    {494548, 0x11A1FE9E, "MPS.CD/COLONIZE.CD/FRENCH/VICEROY.EXE"},
    {1457557, 0x064EFA0E, "MPS.CD/COLONIZE.HD/FRENCH/MPSLABS.002"},
    {494910, 0x1E4368BB, "VICEROY.EXE"},
    {993755, 0xA6905A8E, "COLDIG.BIN"},
    {83589, 0xB50510F7, "GAME.EXE"},
    {80589, 0x3DDD7C08, "FINAL.EXE"},
    {80431, 0x03DDB8DB, "TAC.EXE"},
    {197210, 0xC5018C50, "GAME.EXE"},
    {41824, 0x44205211, "ENGFLDM.PAN"},
    {40462, 0x6AD56B98, "WRECKM.PAN"},
    {197182, 0x9B6A645A, "GAME.EXE"},
    {41824, 0x44205211, "ENGFLDM.PAN"},
    {40462, 0x6AD56B98, "WRECKM.PAN"},
    {299649, 0x87F167B7, "PIN1.EXE"},
    {254579, 0x0696B64B, "PIN3.EXE"},
    {506509, 0x7DAAA739, "SIMANT.EXE"},
    {629438, 0x378E580E, "HCEGANT.DAT"},
    {191845, 0xFC3B7919, "SIMCITY.EXE"},
    {90675, 0x0B3D84BE, "CEGADAT.PGF"},
    {37304, 0x6A661C30, "MONODAT.PGF"},
    {190859, 0x89450B98, "SIMCITY.EXE"},
    {90292, 0xFE7A0D48, "CEGADAT.PGF"},
    {36601, 0x776FDAB3, "MONODAT.PGF"},
    {1046112, 0xC5CB7FAD, "SC2000.EXE"},
    {2629981, 0x69AA948E, "SC2000.DAT"},
    {1052000, 0xE5661BC6, "SC2000.EXE"},
    {2629981, 0xDB03F42E, "SC2000.DAT"},
    {144974, 0x4BD8FF5F, "SIMEARTH.EXE"},
    {314772, 0x33407EB0, "HCEGAIA.DAT"},
    {621735, 0x88D2E00E, "SIMFARM.EXE"},
    {2213377, 0xDB943043, "MEGADATA.EEA"},
    {595897, 0x79217FA6, "SIMFARM.EXE"},
    {2213377, 0xDB943043, "MEGADATA.EEA"},
    {76037, 0xC4768A1D, "RUNVGA.EXE"},
    {181966, 0x8187A150, "1502.VGA"},
    {244716, 0xC8E3CF7D, "DOS4GW.EXE"},
    {19679370, 0x4659D90D, "SIMON2.GME"},
    {171968, 0x1ED9EE14, "SKATE.EXE"},
    {15817, 0xF13AC58D, "SK2/POOL.MSH"},
    {13057, 0xDC131560, "SK2/HP.MSH"},
    {342, 0x788B03D5, "START.BAT"},
    {52753, 0x6FC66F5E, "SKICGA"},
    {18035, 0x7BCB8D4B, "SKYROADS.EXE"},
    {98148, 0xD12B9673, "TREKDAT.LZS"},
    {44808, 0x5AB60987, "ANIM.LZS"},
    {744743, 0x4DBB440B, "SLIPSTRM.EXE"},
    {15166037, 0x56422C18, "SLIPSTRM.RES"},
    {259018, 0xA2563E45, "SOLIT.EXE"},
    {357475, 0xC998B6B7, "VGAIMAGE.DAT"},
    {60919, 0x4655D710, "SOPWITH.EXE"},
    {512, 0x793956A2, "SOPWITH0.DTA"},
    {49536, 0xFD9A6DB1, "SOPWITH2.EXE"},
    {61, 0x702777FB, "SORCERER.BAT"},
    {122880, 0x6E4794C0, "DATA/SORCERER.DAT"},
    {11402, 0x831E22F9, "_SORCERE.COM"},
    {81584, 0xDEDED337, "SPACE.EXE"},
    {21551390, 0x4DE34C8C, "BD13DEMO.MPG"},
    {244716, 0xC8E3CF7D, "HULK/HRD_DIR/DOS4GW.EXE"},
    {2818259, 0x601A598B, "HULK/ANM_DIR/LITH.ANM"},
    {8048, 0x5E7F9883, "CPC.COM"},
    {215666, 0x8C203D09, "VOL.2"},
    {74337, 0x06ED0EC6, "SCIV.EXE"},
    {356702, 0x80487315, "RESOURCE.006"},
    {74337, 0x06ED0EC6, "SCIV.EXE"},
    {720244, 0xEB406D69, "RESOURCE.002"},
    {31, 0x7BD8FC13, "SQ4.BAT"},
    {632814, 0x02C06AAD, "RESOURCE.002"},
    {62560, 0xADE62DC1, "SIERRA.EXE"},
    {1170919, 0x9E9E85F5, "RESOURCE.003"},
    {8048, 0x5E7F9883, "CPC.COM"},
    {264177, 0x0EA18761, "VOL.2"},
    {8048, 0x5E7F9883, "CPC.COM"},
    {264177, 0x0EA18761, "VOL.2"},
    {68342, 0x13631226, "SIERRA.EXE"},
    {5496486, 0xDF6A5A2C, "RESOURCE.000"},
    {68342, 0x13631226, "SIERRA.EXE"},
    {5496486, 0xDF6A5A2C, "RESOURCE.000"},
    {154555, 0x68B46E82, "SR.EXE"},
    {60809, 0x4FBFD253, "STRINGS"},
    {49152, 0x3E305B90, "VLAND.TIL"},
    {255566, 0xC07B931D, "SPEAR.EXE"},
    {1616544, 0x591CC4DC, "VSWAP.SOD"},
    {113273, 0x7FA1C26A, "SPEAR.EXE"},
    {1616544, 0x591CC4DC, "VSWAP.SOD"},
    {61, 0x785AE18F, "SPELLBRE.BAT"},
    {153600, 0xBD64BBC7, "DATA/SPELLBRE.DAT"},
    {12004, 0x132A28AE, "_SPELLBR.COM"},
    {326656, 0x756CB749, "S101MAIN.EXE"},
    {247040, 0x9723FD8F, "S101MAIN.OVL"},
    {183015, 0xCDF3CDC9, "S201MAIN.EXE"},
    {421928, 0x5632CB8D, "S201MAIN.OVL"},
    {95754, 0xDC612A60, "STARCON.EXE"},
    {358921, 0x61AC3ED7, "TACTICS.PKG"},
    {342819, 0x8AA9B8BD, "STARCON2.EXE"},
    {2053204, 0x1B5003A1, "CON1.PKG"},
    {174531, 0x6182D91C, "STARTREK.EXE"},
    {7222630, 0xF44CD82E, "DATA.001"},
    {517493, 0x8FE6BDC9, "FILE00.EXE"},
    {2955146, 0x1E66B684, "DATA.001"},
    {99365, 0x2C2378AE, "STARWARS.EXE"},
    {1172219, 0x6DCF1C66, "DARK.EXE"},
    {14244049, 0xD3BABAB2, "DARK.GOB"},
    {265420, 0xCB214447, "SUPPORT/4GW197.EXE"},
    {25037244, 0xEBE9307D, "LVL8/L8PLAY.ANM"},
    {368365, 0xFD9B4326, "TIE.EXE"},
    {2202936, 0x31E86D7E, "RESOURCE/TIESPCH.LFD"},
    {270751, 0xEFBF14A3, "XWING.EXE"},
    {940595, 0x79BB584B, "RESOURCE/SPEECH.LFD"},
    {269237, 0x2E5EE046, "XWING.EXE"},
    {940595, 0x79BB584B, "RESOURCE/SPEECH.LFD"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {84740, 0x32A0825F, "STARCROS.DAT"},
    {362496, 0x5B52A024, "STARB.COM"},
    {256000, 0x9C78EAC9, "STARA.COM"},
    {362496, 0xDD856B8F, "STAR2B.COM"},
    {256000, 0x733D62E5, "STAR2A.COM"},
    {1146943, 0x5026BF97, "STEEL.EXE"},
    {2017500, 0xECD427D0, "SND/STREAM/5001.RAW"},
    {1203009, 0x62284087, "STKP/SK.EXE"},
    {22314723, 0x4CF7AC1B, "STKP/GROUP24"},
    {8370, 0xA6E439CA, "STREET.EXE"},
    {54209, 0xE0014EEF, "STF"},
    {34398, 0x6B8F6369, "P1.EMB"},
    {80492, 0x2128F809, "SF2.EXE"},
    {1302349, 0xDCA64394, "SPRITE2.SF2"},
    {259785, 0xD936F402, "SR.EXE"},
    {338997, 0x55EED144, "LIB2"},
    {875408, 0xFEF9078E, "OPTTEST.EXE"},
    {62942112, 0xAB359C9D, "VOCLIST.TRE"},
    {141634, 0x47FF7B80, "16.EXE"},
    {136870, 0x3475A78B, "256.EXE"},
    {130719, 0x87E5E575, "DATA/SAMPLES.BIN"},
    {195, 0xE834794C, "STUNTS.COM"},
    {127337, 0x21E5FE60, "EGA.CMN"},
    {68823, 0x0C2FF712, "EGA.COD"},
    {25072, 0xC44D63F7, "SU27DOS.EXE"},
    {2423910, 0x0EE63DA5, "MAP.LBB"},
    {1528560, 0x30255FDE, "ACROBAT/WIN/ENGLISH/ACROREAD.EXE"},
    {1818624, 0x5C8E8A09, "SF2TURBO.EXE"},
    {390309, 0x680C66FC, "SPRITES/HAWK.NIB"},
    {264929, 0x86888923, "SF.EXE"},
    {137858, 0x978E75F6, "GFXS/END1"},
    {12928, 0xCAC21E02, "SUSPEND.COM"},
    {129728, 0xB0235779, "SUSPEND.DAT"},
    {489529, 0x2BF16491, "MAIN.EXE"},
    {3611522, 0x36518235, "DATA/INTRO.DAT"},
    {1174967, 0xEB2D0222, "SSHOCK.EXE"},
    {6138380, 0x02C8F2D5, "DATA/TEXTURE.RES"},
    {16283, 0x3E4341F7, "TAPPER.EXE"},
    {8592, 0x1E079635, "RGBIDATA.012"},
    {8592, 0x2B6361A6, "RGBIDATA.011"},
    {136239, 0xE8DB6AEC, "TMNTEGA.EXE"},
    {126735, 0x648E512F, "TMNTCGA.EXE"},
    {40395, 0xA330E60A, "TEMPLE.EXE"},
    {70533, 0x31483898, "TENIS.EXE"},
    {16384, 0x9318F891, "TENNIS2"},
    {624695, 0xE995B3E9, "GAME.EXE"},
    {32024444, 0x3120EDE3, "CDROM.POD"},
    {17871, 0x3A2DA0EC, "TD.EXE"},
    {66517, 0xFF438E19, "TDEGA.EXE"},
    {114421, 0xB98C4546, "TD2EGA.EXE"},
    {104149, 0x29E64BFD, "TD2CGA.EXE"},
    {138317, 0x13BDF92A, "TD3.EXE"},
    {248685, 0x6E6F64C8, "DATAB.DAT"},
    {31904, 0xA4885CF3, "COMIC.EXE"},
    {16776, 0xF3426072, "SYS003.EGA"},
    {14936, 0x15CC9510, "SYS004.EGA"},
    {161792, 0xF4479BE7, "WAS.EXE"},
    {18492, 0xDF39128F, "SO8"},
    {15416, 0xDC858CC8, "SM"},
    {147485, 0xAEA95FD9, "DK.EXE"},
    {252503, 0xABD040DC, "BIGPIC"},
    {162885, 0xECE8B883, "THIEF.EXE"},
    {304322, 0x53E63825, "LOW.PIC"},
    {82662, 0xBC3B015E, "CATABYSS.EXE"},
    {336143, 0x3B2464A2, "EGAGRAPH.ABS"},
    {781, 0xC0613CE1, "CM.BAT"},
    {561712, 0x95A3C744, "CM.EXE"},
    {76419, 0x98CA7D0A, "SCIV.EXE"},
    {361815, 0xEED50DBF, "RESOURCE.003"},
    {119217, 0x1789D6FC, "SCIDHUV.EXE"},
    {5035964, 0x1346EF49, "RESOURCE.000"},
    {956, 0x9DC6D859, "DIG.BAT"},
    {261585790, 0x0629A3F4, "DIG/DIGMUSIC.BUN"},
    {7441, 0x0678C2CF, "DIG.EXE"},
    {261585790, 0x0629A3F4, "DIG/DIGMUSIC.BUN"},
    {114652, 0x015C259B, "TIM.EXE"},
    {342018, 0x551A5543, "RESOURCE.003"},
    {44962, 0xFB804F0D, "CRUSADE.EXE"},
    {1442592, 0x66FED1F5, "SUMMER.EXE"},
    {5845, 0x0B4D5C82, "MUSIC.DRV"},
    {3485, 0xC91F4C56, "SAMPLE.DRV"},
    {1296103, 0x859D70D1, "WINTER.EXE"},
    {5845, 0xD3084383, "MUSIC.DRV"},
    {3648, 0xA661A676, "SAMPLE.DRV"},
    {31924, 0xAADE1439, "HITCHHIK.EXE"},
    {158413, 0xF36CA097, "HITCHHIK.DAT"},
    {117188, 0x144CDD84, "TIM.EXE"},
    {327579, 0xCF3EFDCC, "RESOURCE.003"},
    {274896, 0x2CB45970, "MAIN.EXE"},
    {668972, 0x4330D4CB, "WSA2.PAK"},
    {673469, 0x3784463A, "LIONKING.EXE"},
    {3057215, 0x4A9EFDC7, "LIONKING.EPF"},
    {142224, 0x77DB0E11, "VIKINGS.EXE"},
    {1571357, 0x2AFC6404, "DATA.DAT"},
    {33888, 0x10DBC114, "DEMO/DPRES.EXE"},
    {128987, 0xFD2071A9, "LURKING.DAT"},
    {85895, 0x4E49FA48, "DEMO/TRAINT.CMP"},
    {1257475, 0x6EEFC17E, "TNFS.EXE"},
    {11235844, 0xDC6E74F1, "FRONTEND/MOVIE/VETTE.TGV"},
    {81896, 0xCD87AB6D, "OREGON.EXE"},
    {321139, 0x70FE5B5C, "OTMCGA.PCL"},
    {229, 0x4960456D, "START.BAT"},
    {259573077, 0xCD85E5A7, "CD6/DATA01/C35.AP"},
    {247072, 0x97E12904, "PATR.EXE"},
    {62658, 0xE3E5D04B, "GAMEDAT/SPRITES/BLI_LIB.FIL"},
    {58286, 0x63E8A847, "GAMEDAT/SPRITES/BOM_LIB.FIL"},
    {69781, 0xB9FC21DB, "MONKEY.EXE"},
    {689124, 0xE166EC1C, "DISK04.LEC"},
    {71861, 0x6F11E4F1, "MONKEY.EXE"},
    {358594, 0xB834C8CB, "DISK02.LEC"},
    {668059, 0xEA7C8570, "SETT.EXE"},
    {1282805, 0xBA8E8BE9, "SPAE.PA"},
    {715493, 0xB5CEB8AC, "DOOM.EXE"},
    {12408292, 0xBF0EAAC0, "DOOM.WAD"},
    {220135, 0xC9B6E200, "BOB.EXE"},
    {43609, 0x110DC7F1, "MB.EXE"},
    {38044, 0xB28AA855, "SCREENS/GCRASH.PAC"},
    {840687, 0x2790C7E3, "MAIN.EXE"},
    {5727380, 0xE9B83E83, "DATA/INTRO.DAT"},
    {824828, 0x18AD168E, "AMP/AMP.EXE"},
    {587616, 0xF3D2A0EB, "FLIGHT/DESERT.EXE"},
    {267264, 0x7862288A, "FILE0001.EXE"},
    {452736, 0x1DFE84B6, "NEWFACES.TD3"},
    {496543, 0x794EEF55, "TYCOON.EXE"},
    {2426283, 0xAFD68ACF, "TRG1.GRF"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {261484, 0x37457593, "TRINITY.DAT"},
    {104062, 0xC70DD3CC, "TROD.EXE"},
    {751693, 0xDD216F63, "TRODDLER.001"},
    {615936, 0x5CEC49DB, "TWINSEN.EXE"},
    {22399352, 0xF7F32A2B, "VOX/EN_000.VOX"},
    {236032, 0xB04B6F25, "FILE0001.EXE"},
    {3315848, 0x8B3019BD, "TYREND.ANM"},
    {35, 0xA9A48E8F, "UFO.BAT"},
    {2474590, 0x92A47A2D, "UFOINTRO/UFOINT.FLI"},
    {419367, 0xB087B1BE, "UFOEXE/GEOSCAPE.EXE"},
    {2474590, 0x92A47A2D, "UFOINTRO/UFOINT.FLI"},
    {36880, 0x1AA1EBF6, "ULTIMA.EXE"},
    {69858, 0x19A29E2A, "OUT.EXE"},
    {39824, 0xA95A059E, "SPACE.EXE"},
    {35493, 0x4D20DFD1, "ULTIMAII.COM"},
    {16512, 0x04BF9936, "PICDRA"},
    {16384, 0x5A9D6EB3, "PICTWN"},
    {36692, 0xDEB08BB8, "ULTIMA.COM"},
    {44234, 0xAE356C82, "EXODUS.COM"},
    {35321, 0xEBBA793F, "IBMDOS.COM"},
    {480, 0xC168E424, "ULTIMA.COM"},
    {98208, 0xC8FF0061, "AVATAR.EXE"},
    {65536, 0x80A2344C, "WORLD.MAP"},
    {675968, 0xE3965CFD, "UW2.EXE"},
    {1049640, 0x9CC27CD2, "DATA/T64.TR"},
    {561744, 0xEBC508A0, "UW.EXE"},
    {861008, 0x222F8596, "DATA/W64.TR"},
    {35280, 0x2CB6D728, "ULTIMA.EXE"},
    {65536, 0x15C54D3A, "UNDER.DAT"},
    {52480, 0x3420672E, "BRIT.DAT"},
    {109740, 0x43B0A60F, "ULTIMA6.EXE"},
    {289344, 0x27476507, "OBJTILES.VGA"},
    {694, 0xC6469170, "SERPENT.COM"},
    {8390687, 0xC4884A67, "STATIC/SHAPES.VGA"},
    {685376, 0xE9F1907B, "U7.EXE"},
    {6872219, 0x8D4CEC10, "STATIC/SHAPES.VGA"},
    {1117596, 0xA72E2AE0, "U8.EXE"},
    {15374616, 0x2ECA9934, "STATIC/U8SHAPES.FLX"},
    {118480, 0x893D974E, "MARTIAN.EXE"},
    {409705, 0x3C5A7D12, "TALK.LZC"},
    {54254, 0x734C1A90, "FINI.EXE"},
    {126588, 0xA903DD89, "URM3D.PAK"},
    {123192, 0x2301B851, "UR3DC.PAK"},
    {1550, 0xD427982E, "VEIL.COM"},
    {4740979, 0xA539B295, "RESOURCE"},
    {248173, 0x6110A153, "VETTE.EXE"},
    {57908, 0xE771301F, "WINNER.BIN"},
    {44380, 0xBBC23D7A, "MAPPIC.BIN"},
    {650437, 0xBF9D9BAE, "WWINST/WW.EXE"},
    {7771880, 0x89727946, "WWINST/WACKY.DAT"},
    {900539, 0xEF0580F9, "WAR2.EXE"},
    {9831037, 0x04759FB9, "DATA/MAINDAT.WAR"},
    {319939, 0xEE14D620, "WAR.EXE"},
    {5390221, 0x5B0A621F, "FDATA/DATA.WAR"},
    {121963, 0x003C913C, "WARLORDS.EXE"},
    {53196, 0x3C1A2E63, "SCENERY.LBM"},
    {49672, 0x821F4539, "ESCENERY.LBM"},
    {558976, 0xD6BA1631, "WARLORD2.EXE"},
    {383936, 0x724CD1EC, "WARSCEN1.EXE"},
    {62549, 0x8DC6CB12, "WL.EXE"},
    {172235, 0xA5EF709C, "GAME2"},
    {120677, 0x71F2E440, "CARMEN.EXE"},
    {1697867, 0x5D8ED6DD, "COUNTRY.DAT"},
    {99021, 0xB199D87D, "CARMEN.EXE"},
    {233210, 0x86795FDA, "COUNTRY2.DAT"},
    {7647662, 0x405E4358, "FATDATA/MOVIE.EXE"},
    {1035711, 0xF733830B, "WHIP.EXE"},
    {288096, 0xD808B8B3, "WCA.EXE"},
    {252712, 0x14128649, "GAMEDAT/INTRO.VGA"},
    {739760, 0x5565553E, "ARMADA.EXE"},
    {10602564, 0xDB762E91, "DATA.TRE"},
    {1107583, 0x965BF1F1, "WC3.EXE"},
    {408709370, 0xA4AEF12F, "CD1MOVIE.TRE"},
    {924448, 0x91FA6816, "PRIVATER.EXE"},
    {7137217, 0xBE0201D1, "GAMEFLOW.TRE"},
    {2048, 0x559B61E1, "WINTER.COM"},
    {328192, 0xC8F9E9B1, "WINTERGM.DTA"},
    {33946, 0x10EBACD6, "WISHBRIN.EXE"},
    {164713, 0x5F0C246A, "WISHBRIN.DAT"},
    {39, 0x584403F7, "WHAVEN.BAT"},
    {42972676, 0xF567D9A6, "INTRO.SMK"},
    {98402, 0xEEB3DECC, "WOLF3D.EXE"},
    {1545400, 0x97FE030D, "VSWAP.WL6"},
    {110715, 0xFBE11EB3, "WOLF3D.EXE"},
    {1545400, 0x859E8FFC, "VSWAP.WL6"},
    {321716, 0x5073E94D, "GP.EXE"},
    {1784149, 0x546DFE58, "FRNTEND.FLI"},
    {416, 0xBB294B79, "WORLD.COM"},
    {368640, 0x897EFAA3, "WORLD.DAT"},
    {439141, 0x2AA0646A, "WRMS.EXE"},
    {720128, 0xE9E2E4DC, "DATA/AUDIO/WORMSA.SFX"},
    {166250, 0xD78900FE, "XRFILE01.EXE"},
    {697555, 0xD16E7188, "GRAPHICS.XR1"},
    {166450, 0x6C7FE2F0, "XARGON2.EXE"},
    {638738, 0x5500C2D1, "GRAPHICS.XR2"},
    {490889, 0x3CEB5B2A, "UFOEXE/GEOSCAPE.EXE"},
    {1105112, 0xAA16EC9D, "SOUND/SAMPLE.CAT"},
    {230, 0x4B96B0D3, "UFOCD.BAT"},
    {2477014, 0x083645B4, "UFOINTRO/UFOINT.FLI"},
    {123586, 0x6236FA9B, "XENON2.EXE"},
    {62568, 0x27A9AB42, "S4/SPRITES.VGA"},
    {61232, 0x168AB267, "S3/SPRITES.VGA"},
    {75021, 0x67477099, "ZAK.EXE"},
    {70389, 0x42EBF136, "MANIAC/MANIAC.EXE"},
    {13515, 0xE6FB7426, "49.LFL"},
    {74965, 0xB61BD705, "ZAK.EXE"},
    {70389, 0x42EBF136, "MANIAC/MANIAC.EXE"},
    {13515, 0xE6FB7426, "49.LFL"},
    {712449, 0x6FBA475D, "ZONE66/OS.Z66"},
    {997875, 0x6092EF7E, "RAID.EXE"},
    {5465620, 0x3F7CC299, "COMMON/DB/CMAPS.MAS"},
    {4912, 0x378ECC6B, "ZOOL.EXE"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {92524, 0x8C12F39C, "ZORK2.DAT"},
    {129024, 0x57987597, "FROTZ.EXE"},
    {87984, 0xA4D81513, "ZORK3.DAT"},
    {47494, 0x4C164F13, "ZORKZERO.EXE"},
    {333654, 0xDC4DEC33, "ZORK0.EG1"},
};
// Bounds the loop that collects the known file sizes. The last release starts at row 1160 and has
// two files, so the table needs at least 1162 rows; CheckEntry does not test row numbers against
// this count and relies on the release table being consistent with it.
const size_t kDatabaseFileCount = sizeof kDatabaseFiles / sizeof kDatabaseFiles[0];
