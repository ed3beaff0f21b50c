// A whole archive as one job: folder trees walked with -r, the tree kept
// under -O, a list of files, resume with --skip-existing, a dry run, and
// --info for programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/batch_files.h"
#include "tests/process.h"

namespace {

// An archive as users hold them: the same name in two folders, a damaged
// file, an earlier run's images, a hidden file, notes, and links to a
// folder outside the tree and to itself (POSIX links, so not under a
// launcher: the Windows program meets them only as wine shows them).
std::string make_archive()
{
    const std::string dir = temp_dir();
    make_dirs(dir + "/archive/2019");
    make_dirs(dir + "/archive/2020");
    make_dirs(dir + "/outside");
    make_dirs(dir + "/png");
    const std::pair<const char*, std::string> files[] = {
        {"archive/2019/same.gould", good(1)},     {"archive/2020/same.gould", good(2)},
        {"archive/top.gould", good(3)},           {"archive/2020/bad.gould", damaged()},
        {"archive/.hidden.gould", good(4)},       {"archive/2019/earlier.PNG", "an earlier image\n"},
        {"archive/2020/same.ppm", "an earlier image\n"}, {"archive/notes.txt", "notes\n"},
        {"outside/o.gould", good(5)},
    };
    for (const auto& file : files) {
        EXPECT_TRUE(write_file(dir + "/" + file.first, file.second));
    }
    if (!under_launcher()) {
        EXPECT_EQ(symlink("../outside", (dir + "/archive/link").c_str()), 0);
        EXPECT_EQ(symlink("loop", (dir + "/archive/loop").c_str()), 0);
    }
    return dir;
}

// Every file below a folder, links not followed, sorted.
std::vector<std::string> tree(const std::string& dir, const std::string& sub = "")
{
    std::vector<std::string> names;
    for (const std::string& name : list_dir(dir + sub)) {
        const std::string path = sub.empty() ? name : sub.substr(1) + "/" + name;
        struct stat info;
        if (lstat((dir + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            const std::vector<std::string> below = tree(dir, sub + "/" + name);
            names.insert(names.end(), below.begin(), below.end());
        } else {
            names.push_back(path);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}


// A name that the program builds below a folder named: TOP as given, then
// BELOW with the program's own separator.
std::string walked(const std::string& top, std::string below)
{
    std::replace(below.begin(), below.end(), '/', separator()[0]);
    return top + separator() + below;
}

// What stands at an image's name is found in a folder of any size: one
// whose names the plan takes in at once, and one of more names than it
// takes in, where it looks at each.  A file at the name, or a link (where
// the system has them), is an image that exists; nothing there, none.
TEST(Archive, ImageThatExistsIsFoundInAFolderOfAnySize)
{
    for (const int files : {8, 5000}) {
        const std::string dir = temp_dir();
        make_dirs(dir + "/tree");
        for (int i = 0; i < files; ++i) {
            ASSERT_TRUE(write_file(dir + "/tree/s" + std::to_string(i) + ".gould", "")) << files;
        }
        ASSERT_TRUE(write_file(dir + "/tree/s1.ppm", "kept")) << files;
        std::string err = report_on(walked("tree", "s1.gould"), "not converted: its image exists");
        if (!under_launcher()) {
            ASSERT_EQ(symlink("nowhere", (dir + "/tree/s5.ppm").c_str()), 0) << files;
            err += report_on(walked("tree", "s5.gould"), "not converted: its image exists");
        }
        RunOptions options;
        options.cwd = dir;
        const RunResult result = run_program({"--batch", "-r", "--dry-run", "tree"}, options);
        EXPECT_EQ(result.status, 1) << files;
        EXPECT_EQ(result.err, err) << files;
        EXPECT_NE(result.out.find(walked("tree", "s2.gould") + " -> " + walked("tree", "s2.ppm") + "\n"),
                  std::string::npos)
            << files;
    }
}

TEST(Archive, WalksTreesAndKeepsThemUnderOutputDir)
{
    const std::string early = "gould pixel data ends early in row 3 of 7";
    struct TreeCase {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::pair<std::string, uint32_t>> images; // each the image of good(seed)
        bool posix_links = false;
    };
    const TreeCase cases[] = {
        // An earlier run's image is kept, but with --force.
        {"beside_their_files", {"--batch", "-r", "--include", "*.gould", "archive"}, 1,
         report_on(walked("archive", "2020/same.gould"), "not converted: its image exists") +
             report_on(walked("archive", "2020/bad.gould"), early) + report("2 of 4 files not converted") +
             images_exist(1),
         {{"archive/2019/same.ppm", 1}, {"archive/top.ppm", 3}}},
        // -r alone asks for the same batch.
        {"recursive_alone", {"-r", "--force", "--include", "*.gould", "archive"}, 1,
         report_on(walked("archive", "2020/bad.gould"), early) + report("1 of 4 files not converted"),
         {{"archive/2019/same.ppm", 1}, {"archive/2020/same.ppm", 2}, {"archive/top.ppm", 3}}},
        {"beside_their_files_with_force", {"--batch", "-r", "--force", "--include", "*.gould", "archive"}, 1,
         report_on(walked("archive", "2020/bad.gould"), early) + report("1 of 4 files not converted"),
         {{"archive/2019/same.ppm", 1}, {"archive/2020/same.ppm", 2}, {"archive/top.ppm", 3}}},
        {"the_tree_under_output_dir", {"--batch", "-r", "--include=*.gould", "-O", "png", "archive"}, 1,
         report_on(walked("archive", "2020/bad.gould"), early) + report("1 of 4 files not converted"),
         {{"png/2019/same.ppm", 1}, {"png/2020/same.ppm", 2}, {"png/top.ppm", 3}}},
        {"every_file_without_include", {"--batch", "-r", "-O", "png", "archive/2019", "archive/top.gould"}, 0, "",
         {{"png/same.ppm", 1}, {"png/top.ppm", 3}}},
        {"two_named_folders_never_merge", {"--batch", "-r", "-O", "png", "archive/2019", "archive/2020"}, 1,
         report_on(walked("archive/2020", "bad.gould"), early) +
             report_on(walked("archive/2020", "same.gould"),
                       "not converted: its image '" + walked("png", "same.ppm") + "' is the image of '" +
                           walked("archive/2019", "same.gould") + "'") +
             report("2 of 3 files not converted"),
         {{"png/same.ppm", 1}}},
        {"a_link_named_is_followed", {"--batch", "-r", "-O", "png", "archive/link"}, 0, "", {{"png/o.ppm", 5}}, true},
        {"a_folder_without_recursive", {"--batch", "archive"}, 1,
         report_on("archive", "cannot open 'archive': Is a directory (-r converts the files in it)") +
             report("1 of 1 files not converted"),
         {}},
    };
    for (const TreeCase& c : cases) {
        if (c.posix_links && under_launcher()) {
            continue;
        }
        const std::string dir = make_archive();
        const std::vector<std::string> before = tree(dir);
        RunOptions options;
        options.cwd = dir;
        const RunResult result = run_program(c.args, options);
        // The plan's reports come first, then each file's in its order.
        std::string err = result.err;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(err.size(), c.err.size()) << c.name << ": " << err;
        for (size_t at = 0; at < c.err.size();) {
            const size_t end = c.err.find('\n', at);
            EXPECT_NE(err.find(c.err.substr(at, end + 1 - at)), std::string::npos) << c.name << ": " << err;
            at = end + 1;
        }
        std::vector<std::string> expected = before;
        for (const auto& image : c.images) {
            EXPECT_EQ(read_file(dir + "/" + image.first), single(good(image.second))) << c.name << ": " << image.first;
            expected.push_back(image.first);
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(tree(dir), expected) << c.name;
        EXPECT_EQ(read_file(dir + "/archive/2019/earlier.PNG"), "an earlier image\n") << c.name;
    }
}

// A dry run prints the plan, what it would skip included, writes nothing,
// and has the status that the plan gives.
TEST(Archive, DryRunWritesNothing)
{
    const std::string dir = make_archive();
    ASSERT_TRUE(write_file(dir + "/png/top.ppm", single(good(3))));
    const std::vector<std::string> before = tree(dir);
    RunOptions options;
    options.cwd = dir;
    const RunResult result =
        run_program({"--batch", "-r", "--include", "*.gould", "--skip-existing", "--dry-run", "-O", "png", "archive"},
                    options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::pair<const char*, const char*> plan[] = {
        {"2019/same.gould", "2019/same.ppm"}, {"2020/bad.gould", "2020/bad.ppm"},
        {"2020/same.gould", "2020/same.ppm"}, {"top.gould", "top.ppm (exists: skipped)"}};
    std::string printed;
    for (const auto& line : plan) {
        printed += walked("archive", line.first) + " -> " + walked("png", line.second) + "\n";
    }
    EXPECT_EQ(result.out, printed);
    EXPECT_EQ(tree(dir), before);
    // What becomes of an image that exists, with each choice: and a file
    // named twice for one image is planned once.
    const std::string top = walked("png", "top.ppm");
    const std::string exists = report_on("archive/top.gould", "not converted: its image exists");
    const std::pair<std::vector<std::string>, std::pair<int, std::pair<std::string, std::string>>> runs[] = {
        {{}, {1, {top + " (exists: not converted)", exists}}},
        {{"--force"}, {0, {top + " (exists: replaced)", ""}}},
        {{"--skip-existing"}, {0, {top + " (exists: skipped)", ""}}},
    };
    for (const auto& run : runs) {
        std::vector<std::string> args = {"--batch", "--dry-run", "-O", "png"};
        args.insert(args.end(), run.first.begin(), run.first.end());
        args.push_back("archive/top.gould");
        args.push_back("./archive/top.gould");
        const RunResult planned = run_program(args, options);
        EXPECT_EQ(planned.status, run.second.first) << planned.err;
        EXPECT_EQ(planned.out, "archive/top.gould -> " + run.second.second.first + "\n");
        EXPECT_EQ(planned.err, run.second.second.second);
        EXPECT_EQ(tree(dir), before);
    }
}

// --include in any case, --exclude, each more than once; and a walk
// without --include leaves aside what says another format, and counts it.
// What a dry run prints for the files of a walk of `top`, in that order,
// each into a .ppm beside it.
std::string dry_run_of(const std::string& top, const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) {
        const std::string file = walked(top, name);
        const size_t dot = file.rfind('.');
        const size_t folder = file.find_last_of("/\\");
        out += file + " -> " + file.substr(0, dot != std::string::npos && dot > folder + 1 ? dot : file.size()) +
               ".ppm\n";
    }
    return out;
}

TEST(Archive, IncludeAndExcludeInAnyCase)
{
    const std::string dir = temp_dir();
    make_dirs(dir + "/tree/sub");
    const std::pair<const char*, std::string> files[] = {
        {"IMG0001.GOULD", good(1)}, {"img0002.Gould", good(2)}, {"sub/keep.gld", good(3)},
        {"skip_me.gould", good(4)}, {"notes.txt", "notes\n"},   {"report.docx", good(5)},
        {"bad", damaged()},
    };
    for (const auto& file : files) {
        ASSERT_TRUE(write_file(dir + "/tree/" + file.first, file.second));
    }
    RunOptions options;
    options.cwd = dir;
    const auto planned = [](const std::vector<std::string>& names) { return dry_run_of("tree", names); };
    const RunResult chosen = run_program({"--batch", "-r", "--dry-run", "--include", "*.gould", "--include", "*.GLD",
                                          "--exclude", "SKIP*", "tree"},
                                         options);
    EXPECT_EQ(chosen.err, "");
    EXPECT_EQ(chosen.out, planned({"IMG0001.GOULD", "img0002.Gould", "sub/keep.gld"}));
    const RunResult every = run_program({"--batch", "-r", "--dry-run", "tree"}, options);
    // In sorted order: by the bytes, or on Windows by the capitals.
    EXPECT_EQ(every.out, under_launcher()
                             ? planned({"bad", "IMG0001.GOULD", "img0002.Gould", "skip_me.gould", "sub/keep.gld"})
                             : planned({"IMG0001.GOULD", "bad", "img0002.Gould", "skip_me.gould", "sub/keep.gld"}));
    const RunResult converted = run_program({"--batch", "-r", "tree"}, options);
    EXPECT_EQ(converted.err, report_on(walked("tree", "bad"), "gould pixel data ends early in row 3 of 7") +
                                 report("1 of 5 files not converted, 2 left aside (-v names them)"));
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(read_file(dir + "/tree/notes.txt"), "notes\n");
    const RunResult twice = run_program({"--batch", "-r", "--exclude", "a", "tree", "--exclude=b", "--include", "c"},
                                        options);
    EXPECT_EQ(twice.err, report("no file to convert in 'tree' (--include 'c' --exclude 'a' --exclude 'b')"));
    const RunResult alone = run_program({"--batch", "--exclude", "a", "tree"}, options);
    EXPECT_EQ(alone.err, report("option '--exclude' goes with --recursive only") + batch_usage_report);
}

// --json with --batch and --dry-run: one JSON object a line for each file
// of the plan, then the summary, names as --info --json writes them (a
// newline escaped, a byte that is no UTF-8 as U+DC80 + byte); and
// --not-converted writes the exact names of the files not converted, which
// --files-from --null takes back, whatever their bytes.
// --exclude leaves folders out as rsync and tar do: a name without a slash
// anywhere on the way, a path below the folder walked, a trailing slash for
// folders alone.
TEST(Archive, ExcludeLeavesFoldersOut)
{
    const std::string dir = temp_dir();
    make_dirs(dir + "/tree/misc/deep/deeper");
    make_dirs(dir + "/tree/sub");
    for (const char* name : {"top.gould", "misc/deep.gould", "misc/deep/a.gould", "misc/deep/deeper/b.gould",
                             "sub/keep.gld"}) {
        ASSERT_TRUE(write_file(dir + "/tree/" + name, good(1)));
    }
    RunOptions options;
    options.cwd = dir;
    struct ExcludeCase {
        std::vector<std::string> excludes;
        std::vector<std::string> planned; // of the walk's .gould and .gld files
    };
    const ExcludeCase excludes[] = {
        {{}, {"misc/deep/a.gould", "misc/deep/deeper/b.gould", "misc/deep.gould", "sub/keep.gld", "top.gould"}},
        {{"deep"}, {"misc/deep.gould", "sub/keep.gld", "top.gould"}},
        {{"DEEP*"}, {"sub/keep.gld", "top.gould"}},
        {{"deep*/"}, {"misc/deep.gould", "sub/keep.gld", "top.gould"}},
        {{"misc/deep"}, {"misc/deep.gould", "sub/keep.gld", "top.gould"}},
        {{"*/deep/*"}, {"misc/deep.gould", "sub/keep.gld", "top.gould"}},
        // No folder deep at the top of the walk.
        {{"deep/*"}, {"misc/deep/a.gould", "misc/deep/deeper/b.gould", "misc/deep.gould", "sub/keep.gld", "top.gould"}},
        {{"deeper", "sub"}, {"misc/deep/a.gould", "misc/deep.gould", "top.gould"}},
    };
    for (const ExcludeCase& c : excludes) {
        std::vector<std::string> args = {"--batch", "-r", "--dry-run", "--include", "*.gould", "--include", "*.gld"};
        for (const std::string& pattern : c.excludes) {
            args.insert(args.end(), {"--exclude", pattern});
        }
        args.push_back("tree");
        const RunResult result = run_program(args, options);
        EXPECT_EQ(result.out, dry_run_of("tree", c.planned)) << (c.excludes.empty() ? "none" : c.excludes[0]);
    }
}

// What a walk leaves aside, its name saying another kind of file (the
// sidecars and checksums that archives hold among them), is counted, named
// with -v, and has a JSON line of its own; --include takes it.
TEST(Archive, FilesLeftAsideAreNamed)
{
    const std::string dir = temp_dir();
    make_dirs(dir + "/tree");
    for (const char* name : {"a.gould", "a.gould.md5", "a.gould.sha1", "link.Desktop", "notes.TXT", "scan.bak"}) {
        ASSERT_TRUE(write_file(dir + "/tree/" + name, good(1)));
    }
    RunOptions options;
    options.cwd = dir;
    const std::string aside = "left aside: its name says another kind of file (--include takes it)";
    const RunResult quiet = run_program({"-r", "tree"}, options);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    const RunResult named = run_program({"-r", "-v", "-f", "tree"}, options);
    std::string said;
    for (const char* name : {"a.gould.md5", "a.gould.sha1", "link.Desktop", "notes.TXT", "scan.bak"}) {
        said += report_on(walked("tree", name), aside);
    }
    EXPECT_EQ(named.err, said + walked("tree", "a.gould") + " -> " + walked("tree", "a.ppm") + "\n");
    const RunResult json = run_program({"-r", "-f", "--json", "tree"}, options);
    std::string bak = walked("tree", "scan.bak");
    for (size_t at = bak.find('\\'); at != std::string::npos; at = bak.find('\\', at + 2)) {
        bak.insert(at, 1, '\\'); // as JSON writes a backslash
    }
    EXPECT_NE(json.out.find("{\"name\": \"" + bak + "\"" +
                            ", \"image\": null, \"state\": \"left aside\", \"exists\": false, \"code\": \"other-kind\", "
                            "\"reason\": \"" + aside + "\"}\n"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"left_aside\": 5"), std::string::npos) << json.out;
    const RunResult damaged_too = run_program({"-r", "-f", "tree", "missing.gould"}, options);
    EXPECT_EQ(damaged_too.err, report_on("missing.gould", "cannot open 'missing.gould': " + system_says(ENOENT)) +
                                   report("1 of 2 files not converted, 5 left aside (-v names them)"));
    const RunResult taken = run_program({"-r", "-f", "--include", "*.bak", "tree"}, options);
    EXPECT_EQ(taken.err, "");
    EXPECT_EQ(read_file(dir + "/tree/scan.ppm"), single(good(1)));
}

TEST(Archive, ResultsForPrograms)
{
    const std::string dir = temp_dir();
    const bool posix_names = !under_launcher();
    const std::string odd = posix_names ? "new\nline \xFF.gould" : "two words.gould";
    const std::string odd_json = posix_names ? "\"new\\u000aline \\udcff.gould\"" : "\"two words.gould\"";
    const std::string odd_image = posix_names ? "\"new\\u000aline \\udcff.ppm\"" : "\"two words.ppm\"";
    ASSERT_TRUE(write_file(dir + "/" + odd, damaged()));
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/b.gould", good(2)));
    ASSERT_TRUE(write_file(dir + "/b.ppm", "mine\n"));
    RunOptions options;
    options.cwd = dir;
    const std::string exists_line =
        "{\"name\": \"b.gould\", \"image\": \"b.ppm\", \"state\": \"exists\", \"exists\": true, \"code\": "
        "\"exists\", \"reason\": \"not converted: its image exists\"}\n";
    const RunResult plan = run_program({"--batch", "--json", "--dry-run", "a.gould", "b.gould", odd}, options);
    EXPECT_EQ(plan.out,
              "{\"name\": \"a.gould\", \"image\": \"a.ppm\", \"state\": \"planned\", \"exists\": false, \"code\": null, "
              "\"reason\": null}\n" +
                  exists_line + "{\"name\": " + odd_json + ", \"image\": " + odd_image +
                  ", \"state\": \"planned\", \"exists\": false, \"code\": null, \"reason\": null}\n"
                  "{\"summary\": true, \"files\": 3, \"planned\": 2, \"converted\": 0, \"skipped\": 0, "
                  "\"not_converted\": 1, \"not_started\": 0, \"left_aside\": 0, \"interrupted\": false}\n");
    EXPECT_EQ(plan.status, 1);
    // The plan's decisions first, then each file as it ends (with -j, in
    // any order), then the summary.
    const RunResult done =
        run_program({"--batch", "--json", "-j", "2", "--not-converted", "again.list", "a.gould", "b.gould", odd}, options);
    const std::string converted_line = "{\"name\": \"a.gould\", \"image\": \"a.ppm\", \"state\": \"converted\", "
                                       "\"exists\": false, \"code\": null, \"reason\": null}\n";
    const std::string failed_line = "{\"name\": " + odd_json + ", \"image\": " + odd_image +
                                    ", \"state\": \"failed\", \"exists\": false, \"code\": \"truncated\", \"reason\": "
                                    "\"gould pixel data ends early in row 3 of 7\"}\n";
    const std::string summary = "{\"summary\": true, \"files\": 3, \"planned\": 0, \"converted\": 1, \"skipped\": 0, "
                                "\"not_converted\": 2, \"not_started\": 0, \"left_aside\": 0, \"interrupted\": false}\n";
    EXPECT_TRUE(done.out == exists_line + converted_line + failed_line + summary ||
                done.out == exists_line + failed_line + converted_line + summary)
        << done.out;
    const std::string nul(1, '\0');
    const std::string list = read_file(dir + "/again.list");
    EXPECT_TRUE(list == "b.gould" + nul + odd + nul || list == odd + nul + "b.gould" + nul) << list;
    // The list takes back exactly the files not converted, without
    // --force: the file of the user's at b's image stays, and b is told
    // apart from the damaged file, now mended, which is converted.
    ASSERT_TRUE(write_file(dir + "/" + odd, good(3)));
    const RunResult rerun =
        run_program({"--batch", "--json", "--files-from", "again.list", "--null"}, options);
    EXPECT_EQ(rerun.status, 1);
    EXPECT_NE(rerun.out.find(exists_line), std::string::npos) << rerun.out;
    EXPECT_EQ(read_file(dir + "/b.ppm"), "mine\n");
    EXPECT_EQ(read_file(dir + "/" + odd.substr(0, odd.size() - 6) + ".ppm"), single(good(3)));
}

// Results that cannot be written, or a list that would land on a file of
// the batch, make the status 1: never a status 0 without its results, and
// never a file of the batch replaced by the list.
TEST(Archive, ResultsThatCannotBeWrittenFailTheBatch)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdout_path; // "" for a file of the test's
        std::string err;
        bool converted;          // a.gould's image is there afterwards
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"JSON lines into a full device", {"--json", "a.gould"}, "/dev/full",
         report("cannot write output: No space left on device"), true},
        {"the list in a folder that is missing", {"--not-converted", "missing/dir/list", "a.gould"}, "",
         report("cannot write 'missing/dir/list': " + system_says(ENOENT)), false},
        {"the list named as a file of the batch", {"--not-converted", "a.gould", "a.gould", "b.gould"}, "",
         report_on("b.gould", "not converted: its image exists") +
             report("cannot write the list 'a.gould': it is the file 'a.gould' of the batch"),
         false},
        {"the list named as an image, with force", {"-f", "--not-converted", "b.ppm", "a.gould", "b.gould"}, "",
         report("cannot write the list 'b.ppm': it is the image of 'b.gould'"), false},
        {"the list named as a file left at an image's name", {"--not-converted", "b.ppm", "a.gould", "b.gould"}, "",
         report_on("b.gould", "not converted: its image exists") +
             report("cannot write the list 'b.ppm': it is the image of 'b.gould'"),
         false},
    };
    for (const Case& c : cases) {
        if (under_launcher() && !c.stdout_path.empty()) {
            continue; // a POSIX device
        }
        const std::string dir = temp_dir();
        ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
        ASSERT_TRUE(write_file(dir + "/b.gould", good(2)));
        ASSERT_TRUE(write_file(dir + "/b.ppm", "mine\n"));
        RunOptions options;
        options.cwd = dir;
        options.stdout_path = c.stdout_path;
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = run_program(args, options);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(read_file(dir + "/a.gould"), good(1)) << c.name;
        EXPECT_EQ(read_file(dir + "/b.gould"), good(2)) << c.name;
        EXPECT_EQ(read_file(dir + "/b.ppm"), "mine\n") << c.name;
        EXPECT_EQ(read_file(dir + "/a.ppm"), c.converted ? single(good(1)) : "") << c.name;
    }
}

// An interrupted batch still writes the results of every file that ended,
// says that it was interrupted, names the files that it did not start,
// and lists every file not converted; then it ends as the signal would
// have ended it.
TEST(Archive, InterruptedBatchWritesEveryResult)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/f1.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/f3.gould", good(3)));
    ASSERT_TRUE(write_file(dir + "/nc.list", "an earlier run's list"));
    RunOptions options = stopped_half_way(SIGINT);
    options.cwd = dir;
    options.fault = "named-temp"; // to see the image being written
    options.stdout_path = dir + "/results.jsonl";
    options.signal_when = [&] {
        const std::vector<std::string> names = list_dir(dir);
        return std::find(names.begin(), names.end(), "f1.ppm") != names.end() &&
               std::count_if(names.begin(), names.end(), [](const std::string& n) {
                   return n.find(".gould2ppm-") != std::string::npos;
               }) == 1;
    };
    // Standard input by a name of its own, a pipe that stalls half way.
    const RunResult result =
        run_program({"--batch", "-O", ".", "--json", "--not-converted", "nc.list", "f1.gould", "/dev/stdin", "f3.gould"},
                    options);
    EXPECT_TRUE(result.signal_sent);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(read_file(dir + "/results.jsonl"),
              "{\"name\": \"f1.gould\", \"image\": \"./f1.ppm\", \"state\": \"converted\", \"exists\": false, "
              "\"code\": null, \"reason\": null}\n"
              "{\"name\": \"/dev/stdin\", \"image\": \"./stdin.ppm\", \"state\": \"failed\", \"exists\": false, "
              "\"code\": \"interrupted\", \"reason\": \"not converted: the batch was interrupted\"}\n"
              "{\"name\": \"f3.gould\", \"image\": \"./f3.ppm\", \"state\": \"not started\", \"exists\": false, "
              "\"code\": \"interrupted\", \"reason\": null}\n"
              "{\"summary\": true, \"files\": 3, \"planned\": 0, \"converted\": 1, \"skipped\": 0, "
              "\"not_converted\": 2, \"not_started\": 1, \"left_aside\": 0, \"interrupted\": true}\n");
    EXPECT_EQ(read_file(dir + "/nc.list"), "/dev/stdin" + std::string(1, '\0') + "f3.gould" + std::string(1, '\0'));
    EXPECT_EQ(result.err, report_on("/dev/stdin", "not converted: the batch was interrupted") +
                              report("interrupted, 1 file not started: 2 of 3 files not converted"));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"f1.gould", "f1.ppm", "f3.gould", "nc.list", "results.jsonl"}));
}

// A batch that finds no file to convert says so, naming its folders and
// its pattern, with status 1: never a silent status 0.
TEST(Archive, NothingToConvertIsAFailure)
{
    const std::string dir = make_archive();
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "-r", "--include", "*.GLD", "archive/2019", "png"}, options);
    EXPECT_EQ(result.err, report("no file to convert in 'archive/2019', 'png' (--include '*.GLD')"));
    EXPECT_EQ(result.status, 1);
    const RunResult dry = run_program({"--batch", "-r", "--dry-run", "png"}, options);
    EXPECT_EQ(dry.err, report("no file to convert in 'png'"));
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.status, 1);
}

// A list of files, from a file or from standard input, one a line or
// NUL-separated: names with a space, a newline or a leading dash join the
// plan as they are.
// A plan keeps every name it makes for as long as it lasts: a name of the
// list below -O that it writes anew (its "." left out), then a folder of
// the list walked, then a refusal's report, each where it was put.
TEST(Archive, ListedNamesAndAWalkKeepTheirNames)
{
    const std::string dir = temp_dir();
    make_dirs(dir + "/x");
    make_dirs(dir + "/tree");
    make_dirs(dir + "/out/tree");
    ASSERT_TRUE(write_file(dir + "/x/a.gould", ""));
    for (const char* name : {"f1", "f2", "f3"}) {
        ASSERT_TRUE(write_file(dir + "/tree/" + name + ".gould", ""));
    }
    ASSERT_TRUE(write_file(dir + "/out/tree/f2.ppm", "kept"));
    ASSERT_TRUE(write_file(dir + "/list", "x/./a.gould\ntree\n"));
    RunOptions options;
    options.cwd = dir;
    const RunResult result =
        run_program({"--batch", "-r", "--dry-run", "-O", "out", "--files-from", "list"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, report_on(walked("tree", "f2.gould"), "not converted: its image exists"));
    const auto line = [](const std::string& from, const std::string& image) {
        return from + " -> " + walked("out", image) + "\n";
    };
    EXPECT_EQ(result.out, line("x/./a.gould", "x/a.ppm") + line(walked("tree", "f1.gould"), "tree/f1.ppm") +
                              walked("tree", "f2.gould") + " -> " + walked("out", "tree/f2.ppm") +
                              " (exists: not converted)\n" + line(walked("tree", "f3.gould"), "tree/f3.ppm"));
}

TEST(Archive, FilesFromAList)
{
    const std::string dir = temp_dir();
    const std::vector<std::string> names = {"my scan.gould", "-dash.gould", "new\nline.gould"};
    for (size_t i = 0; i < names.size(); ++i) {
        if (under_launcher() && names[i].find('\n') != std::string::npos) {
            continue; // no Windows name holds a newline
        }
        ASSERT_TRUE(write_file(dir + "/" + names[i], good(static_cast<uint32_t>(i + 1))));
    }
    RunOptions options;
    options.cwd = dir;
    // NUL-separated, from a file.
    std::string list;
    for (const std::string& name : names) {
        if (!(under_launcher() && name.find('\n') != std::string::npos)) {
            list += name + '\0';
        }
    }
    ASSERT_TRUE(write_file(dir + "/list0", list));
    const RunResult nul = run_program({"--batch", "--files-from", "list0", "--null"}, options);
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_EQ(read_file(dir + "/my scan.ppm"), single(good(1)));
    EXPECT_EQ(read_file(dir + "/-dash.ppm"), single(good(2)));
    if (!under_launcher()) {
        EXPECT_EQ(read_file(dir + "/new\nline.ppm"), single(good(3)));
    }
    // One a line (CR LF too), from standard input, beside a named file.
    options.stdin_data = "my scan.gould\r\n\n-dash.gould\n";
    const RunResult lines = run_program({"--batch", "--format", "png", "--files-from", "-", "-v"}, options);
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.err, "my scan.gould -> my scan.png\n-dash.gould -> -dash.png\n");
    // Under -O, a name of the list keeps its folders below DIR, as rsync's
    // --files-from keeps them: two files of one name in two folders each
    // get their image; an absolute name loses its root, with one note; a
    // name that goes up has no place there.
    make_dirs(dir + "/archive/a");
    make_dirs(dir + "/archive/b");
    make_dirs(dir + "/png");
    ASSERT_TRUE(write_file(dir + "/archive/a/inner.gould", good(4)));
    ASSERT_TRUE(write_file(dir + "/archive/b/inner.gould", good(5)));
    std::string kept = std::string("archive/a/inner.gould") + '\0' + "./archive/b/inner.gould" + '\0' +
                       "archive/../archive/b/inner.gould" + '\0';
    if (!under_launcher()) {
        kept += dir + "/archive/a/inner.gould" + '\0';
    }
    ASSERT_TRUE(write_file(dir + "/kept0", kept));
    const RunResult tree = run_program({"--batch", "-O", "png", "--files-from", "kept0", "--null"}, options);
    std::string expected = under_launcher() ? "" : report("names of the list lose their leading '/' below the output folder");
    expected += report_on("archive/../archive/b/inner.gould", "not converted: a name of the list that goes up (..) "
                                                              "has no place below the output folder");
    expected += report(std::string(under_launcher() ? "1 of 3" : "1 of 4") + " files not converted");
    EXPECT_EQ(tree.err, expected);
    EXPECT_EQ(read_file(dir + "/png/archive/a/inner.ppm"), single(good(4)));
    EXPECT_EQ(read_file(dir + "/png/archive/b/inner.ppm"), single(good(5)));
    if (!under_launcher()) {
        EXPECT_EQ(read_file(dir + "/png" + dir + "/archive/a/inner.ppm"), single(good(4)));
    }
    // Lists as Windows' editors write them: UTF-8 with Notepad's byte
    // order mark, UTF-16 with its mark (PowerShell 5.1's >), LE or BE, CRLF
    // or LF; each is read as UTF-8 names.  A line that is no text in its
    // encoding is refused by its number, and a list without a mark that
    // holds NUL bytes (UTF-16 without one) before anything is converted.
    const auto utf16 = [](const std::string& text, bool big) {
        std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : text) {
            bytes += big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        }
        return bytes;
    };
    const std::string planned =
        "-dash.gould -> -dash.ppm (exists: replaced)\nmy scan.gould -> my scan.ppm (exists: replaced)\n";
    const std::pair<const char*, std::string> lists[] = {
        {"utf8-bom", "\xEF\xBB\xBF-dash.gould\r\nmy scan.gould\r\n"},
        {"utf16-le", utf16("-dash.gould\r\nmy scan.gould\r\n", false)},
        {"utf16-be", utf16("-dash.gould\nmy scan.gould\n", true)},
    };
    for (const auto& text : lists) {
        ASSERT_TRUE(write_file(dir + "/" + text.first, text.second));
        const RunResult read = run_program({"--batch", "--dry-run", "--force", "--files-from", text.first}, options);
        EXPECT_EQ(read.err, "") << text.first;
        EXPECT_EQ(read.out, planned) << text.first;
    }
    ASSERT_TRUE(write_file(dir + "/broken16", utf16("-dash.gould\n", false) + std::string("\x00\xD8", 2) +
                                                utf16("x\n", false).substr(2)));
    const RunResult broken = run_program({"--batch", "--dry-run", "--files-from", "broken16"}, options);
    EXPECT_EQ(broken.err, report("cannot read 'broken16': line 2 is not UTF-16 text"));
    EXPECT_EQ(broken.status, 1);
    // UTF-16 without its mark, as cmd /u writes it: read so, with a note
    // that names the encoding.
    ASSERT_TRUE(write_file(dir + "/bomless16", utf16("-dash.gould\r\nmy scan.gould\r\n", false).substr(2)));
    const RunResult wide = run_program({"--batch", "--dry-run", "--force", "--files-from", "bomless16"}, options);
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide.err, report("bomless16: read as UTF-16 without a byte order mark, as cmd /u writes it"));
    EXPECT_EQ(wide.out, planned);
    // Another NUL in a list of lines is no text of any kind.
    ASSERT_TRUE(write_file(dir + "/nul-inside", std::string("my scan.gould\n-da\0sh.gould\n", 28)));
    const std::vector<std::string> before = list_dir(dir);
    const RunResult nul_inside = run_program({"--batch", "-r", "--format", "png", "--files-from", "nul-inside"}, options);
    EXPECT_EQ(nul_inside.status, 1);
    EXPECT_EQ(nul_inside.err, report("cannot read 'nul-inside': line 2 holds a NUL byte (--null reads NUL-separated names)"));
    EXPECT_EQ(list_dir(dir), before);
    // A list that cannot be read, and --null without a list.
    const RunResult missing = run_program({"--batch", "--files-from", "none"}, options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open 'none'"), std::string::npos) << missing.err;
    const RunResult null_alone = run_program({"--batch", "--null", "a.gould"}, options);
    EXPECT_EQ(null_alone.status, 2);
    EXPECT_EQ(null_alone.err.find("gould2ppm: option '--null' goes with --files-from only\n"), 0u) << null_alone.err;
}

// After a batch that a signal ended, --skip-existing goes on where it
// stopped: every image there is whole and right, and only the files
// without one are converted.
TEST(Archive, SkipExistingResumesAfterASignal)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    const std::string dir = temp_dir();
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(write_file(dir + "/f" + std::to_string(i) + ".gould", good(i)));
    }
    RunOptions options = stopped_half_way(SIGTERM);
    options.cwd = dir;
    options.fault = "named-temp"; // to see the image being written
    options.signal_when = [&] {
        const std::vector<std::string> names = list_dir(dir);
        return std::count_if(names.begin(), names.end(), [](const std::string& n) {
                   return n.find(".gould2ppm-") != std::string::npos;
               }) == 1 &&
               std::find(names.begin(), names.end(), "f2.ppm") != names.end();
    };
    // Standard input by a name of its own, its image in the folder too.
    const RunResult stopped =
        run_program({"--batch", "-O", ".", "f1.gould", "f2.gould", "/dev/stdin", "f3.gould"}, options);
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"f1.gould", "f1.ppm", "f2.gould", "f2.ppm", "f3.gould"}));

    RunOptions again;
    again.cwd = dir;
    const RunResult resumed =
        run_program({"--batch", "-O", ".", "--skip-existing", "-v", "f1.gould", "f2.gould", "f3.gould"}, again);
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.err, "f3.gould -> ./f3.ppm\n" +
                               report("1 of 3 files converted, 2 skipped (their images exist), 0 not converted"));
    for (uint32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(read_file(dir + "/f" + std::to_string(i) + ".ppm"), single(good(i))) << i;
    }
}

// --info --json: one JSON object a line, for any name, read back by a JSON
// parser.
TEST(Archive, InfoAsJsonLines)
{
    const std::string dir = temp_dir();
    const std::string comma = "a, b 10 x 10.gould";
    ASSERT_TRUE(write_file(dir + "/" + comma, good(1)));
    ASSERT_TRUE(write_file(dir + "/bad.gould", damaged()));
    ASSERT_TRUE(write_file(dir + "/tiny.gould", "tiny"));
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--info", "--json", comma, "bad.gould", "tiny.gould"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, report_on("tiny.gould", "cannot read gould header"));
    ASSERT_TRUE(write_file(dir + "/info.jsonl", result.out));
    const std::string check =
        "python3 -c \"import json,sys\n"
        "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
        "assert rows[0]=={'name':'a, b 10 x 10.gould','width':10,'height':7,'bits_per_pixel':24,'kind':'RGB',"
        "'header_blocks':1,'pixel_data_bytes':210,'state':'complete'}, rows[0]\n"
        "assert rows[1]['state']=='truncated' and rows[1]['bytes_present']==75, rows[1]\n"
        "assert rows[2]=={'name':'tiny.gould','state':'unreadable','error':'cannot read gould header'}, rows[2]\n"
        "assert len(rows)==3\" '" + dir + "/info.jsonl'";
    EXPECT_EQ(system(check.c_str()), 0) << result.out;
    // The guide's recipe for the damaged files, as it stands: exact names,
    // a newline and a byte that is no UTF-8 among them.
    if (!under_launcher()) {
        const std::string odd = "new\nline \xFF.gould";
        ASSERT_TRUE(write_file(dir + "/" + odd, damaged()));
        const RunResult odd_info = run_program({"--info", "--json", comma, odd, "bad.gould"}, options);
        ASSERT_TRUE(write_file(dir + "/info.jsonl", odd_info.out));
        const std::string recipe =
            "cd '" + dir + "' && python3 -c 'import json,os,sys; [sys.stdout.buffer.write(os.fsencode(r[\"name\"]) + "
            "b\"\\0\") for r in map(json.loads, sys.stdin) if r[\"state\"] not in (\"complete\", \"empty\")]' "
            "< info.jsonl > damaged.list";
        EXPECT_EQ(system(recipe.c_str()), 0);
        EXPECT_EQ(read_file(dir + "/damaged.list"), odd + std::string(1, '\0') + "bad.gould" + std::string(1, '\0'));
    }
    const RunResult alone = run_program({"--json", comma}, options);
    EXPECT_EQ(alone.status, 2);
    const std::string refused = "gould2ppm: option '--json' goes with --info or --batch only\n";
    EXPECT_EQ(alone.err.compare(0, refused.size(), refused), 0) << alone.err;
}

// A walk takes each folder's names in sorted order, whatever order the
// folder keeps them in.
TEST(Archive, WalkIsSorted)
{
    const std::string dir = temp_dir();
    const std::vector<std::string> made = {"m.gould", "b/z.gould", "z.gould", "a.gould", "k/c.gould",
                                           "b/a.gould", "c.gould", "y.gould", "b/m.gould", "d.gould"};
    make_dirs(dir + "/tree");
    for (const std::string& name : made) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            make_dirs(dir + "/tree/" + name.substr(0, slash));
        }
        ASSERT_TRUE(write_file(dir + "/tree/" + name, good(1)));
    }
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "-r", "--dry-run", "tree"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> sorted = {"a.gould", "b/a.gould", "b/m.gould", "b/z.gould", "c.gould",
                                       "d.gould", "k/c.gould", "m.gould", "y.gould", "z.gould"};
    std::string expected;
    for (const std::string& name : sorted) {
        const std::string file = walked("tree", name);
        expected += file + " -> " + file.substr(0, file.size() - 6) + ".ppm\n";
    }
    EXPECT_EQ(result.out, expected);
}

} // namespace
