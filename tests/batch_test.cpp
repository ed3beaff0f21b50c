// --batch FILE...: each Gould file converted into an image of its own,
// written and published as -o writes one, and a damaged file reported by
// its name while the rest go on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/batch_files.h"
#include "tests/process.h"

namespace {


// What a batch says of an image's name that holds no regular file.
std::string not_regular(const std::string& file, const std::string& image)
{
    return report_on(file, "not converted: its image '" + image +
                               "' is no regular file (a device, a FIFO, a socket, or a link to one), which a batch "
                               "never writes into");
}

struct BatchCase {
    const char* name;
    // Files made in the folder before the run: name, then content ("" for
    // a folder of that name, "@link:T" for a symbolic link to T, "@hard:F"
    // for another name of the file F).  Every file made that is not among
    // the images keeps its bytes.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;      // run in the folder
    int status;
    std::string err;                    // the reports, exactly
    std::vector<std::string> images;    // the images there afterwards, each the single conversion of its file
    std::vector<std::string> sources;   // ... of this file, in the same order
    std::vector<std::string> options = {}; // for the single conversion
    // Where Windows differs (under wine): it replaces a link at an image's
    // name, not the file it leads to.
    std::vector<std::string> windows_images = {"-"};
    std::vector<std::string> windows_sources = {};
    // A fault of tests/fault_shim.cpp, with its settings (natively only).
    std::string fault = "";
    std::vector<std::string> fault_settings = {};
};

std::vector<BatchCase> batch_cases()
{
    const std::string early = "gould pixel data ends early in row 3 of 7";
    return {
        {"several_good_files",
         {{"a.gould", good(1)}, {"b.gould", good(2)}, {"c.gould", good(3)}},
         {"--batch", "a.gould", "b.gould", "c.gould"}, 0, "",
         {"a.ppm", "b.ppm", "c.ppm"}, {"a.gould", "b.gould", "c.gould"}},
        {"short_option_and_png",
         {{"a.gould", good(1)}, {"b.gould", good(2)}},
         {"-b", "--format", "png", "a.gould", "b.gould"}, 0, "",
         {"a.png", "b.png"}, {"a.gould", "b.gould"}, {"--format", "png"}},
        {"plain_ppm", {{"a.gould", good(1)}}, {"--batch", "--plain", "a.gould"}, 0, "",
         {"a.ppm"}, {"a.gould"}, {"--plain"}},
        {"damaged_file_in_the_middle",
         {{"a.gould", good(1)}, {"bad.gould", damaged()}, {"c.gould", good(3)}},
         {"--batch", "a.gould", "bad.gould", "c.gould"}, 1,
         report_on("bad.gould", early) + report("1 of 3 files not converted"),
         {"a.ppm", "c.ppm"}, {"a.gould", "c.gould"}},
        {"missing_file_and_folder",
         {{"a.gould", good(1)}, {"folder", ""}},
         {"--batch", "missing.gould", "folder", "a.gould"}, 1,
         report_on("missing.gould", "cannot open 'missing.gould': " + system_says(ENOENT)) +
             report_on("folder", "cannot open 'folder': Is a directory (-r converts the files in it)") +
                 report("2 of 3 files not converted"),
         {"a.ppm"}, {"a.gould"}},
        {"last_extension_replaced_and_none_added",
         {{"scan.tar.gould", good(1)}, {"plain", good(2)}, {".gould", good(3)}},
         {"--batch", "scan.tar.gould", "plain", ".gould"}, 0, "",
         {".gould.ppm", "plain.ppm", "scan.tar.ppm"}, {".gould", "plain", "scan.tar.gould"}},
        {"output_dir_and_one_name_twice",
         {{"a/scan.gould", good(1)}, {"b/scan.gould", good(2)}, {"b/other.gould", good(3)}, {"out", ""}},
         {"--batch", "-O", "out", "a/scan.gould", "b/scan.gould", "b/other.gould"}, 1,
         report_on("b/scan.gould",
                   "not converted: its image 'out" + separator() + "scan.ppm' is the image of 'a/scan.gould'") +
             report("1 of 3 files not converted"),
         {"out/other.ppm", "out/scan.ppm"}, {"b/other.gould", "a/scan.gould"}},
        {"output_dir_joined_and_with_equals",
         {{"a.gould", good(1)}, {"out", ""}, {"out2", ""}},
         {"--batch", "-Oout", "a.gould"}, 0, "", {"out/a.ppm"}, {"a.gould"}},
        {"same_name_beside_its_files",
         {{"scan.gould", good(1)}, {"scan.dat", good(2)}},
         {"--batch", "scan.gould", "scan.dat"}, 1,
         report_on("scan.dat", "not converted: its image 'scan.ppm' is the image of 'scan.gould'") +
             report("1 of 2 files not converted"),
         {"scan.ppm"}, {"scan.gould"}},
        {"names_with_spaces_and_beyond_ascii",
         {{"my scan.gould", good(1)}, {"\u30B9\u30AD\u30E3\u30F3.gould", good(2)}},
         {"--batch", "my scan.gould", "\u30B9\u30AD\u30E3\u30F3.gould"}, 0, "",
         {"my scan.ppm", "\u30B9\u30AD\u30E3\u30F3.ppm"}, {"my scan.gould", "\u30B9\u30AD\u30E3\u30F3.gould"}},
        // A file at an image's name is never replaced but with --force.
        {"existing_image_kept",
         {{"a.gould", good(1)}, {"a.ppm", "an old image\n"}, {"b.gould", good(2)}},
         {"--batch", "a.gould", "b.gould"}, 1,
         report_on("a.gould", "not converted: its image exists") + report("1 of 2 files not converted") +
             images_exist(1),
         {"b.ppm"}, {"b.gould"}},
        {"existing_image_replaced_with_force",
         {{"a.gould", good(1)}, {"a.ppm", "an old image\n"}},
         {"--batch", "--force", "a.gould"}, 0, "", {"a.ppm"}, {"a.gould"}},
        {"existing_image_replaced_with_f",
         {{"a.gould", good(1)}, {"a.ppm", "an old image\n"}},
         {"-b", "-f", "a.gould"}, 0, "", {"a.ppm"}, {"a.gould"}},
        {"force_without_batch", {{"a.gould", good(1)}}, {"-f", "a.gould"}, 2,
         report("option '--force' goes with --batch only") + usage_report, {}, {}},
        {"empty_name", {{"a.gould", good(1)}}, {"--batch", "", "a.gould"}, 1,
         report("cannot convert '': empty file name") + report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.gould"}},
        {"image_that_is_its_own_input",
         {{"a.ppm", good(1)}},
         {"--batch", "a.ppm"}, 1,
         report_on("a.ppm", "not converted: its image 'a.ppm' would replace the file 'a.ppm' of the batch") +
             report("1 of 1 files not converted"),
         {}, {}},
        {"no_file", {}, {"--batch"}, 2,
         report("option '--batch' needs the files to convert") + batch_usage_report, {}, {}},
        {"standard_input", {{"a.gould", good(1)}}, {"--batch", "a.gould", "-"}, 2,
         report("standard input does not go with --batch: name each file") + batch_usage_report, {}, {}},
        {"output_file", {{"a.gould", good(1)}}, {"--batch", "-o", "x.ppm", "a.gould"}, 2,
         report("option '--output' does not go with --batch: each file has an image of its own") + batch_usage_report,
         {}, {}},
        {"output_dir_without_batch", {{"a.gould", good(1)}}, {"-O", "out", "a.gould"}, 2,
         report("option '--output-dir' goes with --batch only") + usage_report, {}, {}},
        {"batch_twice", {{"a.gould", good(1)}}, {"-b", "--batch", "a.gould"}, 2,
         report("option '--batch' given more than once") + batch_usage_report, {}, {}},
        // The plan: by what the system means by each name, no image is
        // written twice and none replaces a file of the batch.
        {"two_spellings_of_one_image",
         {{"a.gould", good(1)}, {"a.raw", good(2)}},
         {"--batch", "a.gould", "./a.raw"}, 1,
         report_on("./a.raw", "not converted: its image './a.ppm' is the image of 'a.gould'") +
             report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.gould"}},
        {"dot_dot_spelling",
         {{"a.gould", good(1)}, {"d", ""}, {"a.raw", good(2)}},
         {"--batch", "a.gould", "d/../a.raw"}, 1,
         report_on("d/../a.raw", "not converted: its image 'd/../a.ppm' is the image of 'a.gould'") +
             report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.gould"}},
        {"folder_reached_through_a_link",
         {{"real/a.gould", good(1)}, {"real/a.raw", good(2)}, {"link", "@link:real"}},
         {"--batch", "real/a.gould", "link/a.raw"}, 1,
         report_on("link/a.raw", "not converted: its image 'link/a.ppm' is the image of 'real/a.gould'") +
             report("1 of 2 files not converted"),
         {"real/a.ppm"}, {"real/a.gould"}},
        {"image_that_is_a_later_input",
         {{"scan", good(1)}, {"scan.ppm", good(2)}},
         {"--batch", "scan", "scan.ppm"}, 1,
         report_on("scan", "not converted: its image 'scan.ppm' would replace the file 'scan.ppm' of the batch") +
             report_on("scan.ppm", "not converted: its image 'scan.ppm' would replace the file 'scan.ppm' of the batch") +
             report("2 of 2 files not converted"),
         {}, {}},
        {"image_that_is_a_link_to_an_input",
         {{"a.gould", good(1)}, {"b.gould", good(2)}, {"b.ppm", "@link:a.gould"}},
         {"--batch", "b.gould", "a.gould"}, 1,
         report_on("b.gould", "not converted: its image 'b.ppm' would replace the file 'a.gould' of the batch") +
             report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.gould"}},
        {"images_that_are_links_to_one_file",
         {{"a.gould", good(1)}, {"b.gould", good(2)}, {"a.ppm", "@link:old.ppm"}, {"b.ppm", "@link:old.ppm"},
          {"old.ppm", "an old image\n"}},
         {"--batch", "--force", "a.gould", "b.gould"}, 1,
         report_on("b.gould", "not converted: its image 'b.ppm' is the image of 'a.gould'") +
             report("1 of 2 files not converted"),
         {"old.ppm"}, {"a.gould"}, {}, {"a.ppm"}, {"a.gould"}},
        // A file reached twice for one image is converted once; two names
        // of one file with two images each get their image.
        {"one_file_twice",
         {{"a.gould", good(1)}},
         {"--batch", "a.gould", "./a.gould", "a.gould"}, 0, "",
         {"a.ppm"}, {"a.gould"}},
        {"one_file_twice_said_by_verbose",
         {{"a.gould", good(1)}},
         {"--batch", "-v", "a.gould", "./a.gould"}, 0,
         report_on("./a.gould", "not converted again: it is the file 'a.gould', for the same image") + "a.gould -> a.ppm\n",
         {"a.ppm"}, {"a.gould"}},
        {"one_file_by_a_hard_link",
         {{"a.gould", good(1)}, {"h.gould", "@hard:a.gould"}},
         {"--batch", "a.gould", "h.gould"}, 0, "",
         {"a.ppm", "h.ppm"}, {"a.gould", "h.gould"}},
        {"missing_file_takes_no_image",
         {{"a.dat", good(2)}},
         {"--batch", "a.gould", "a.dat"}, 1,
         report_on("a.gould", "cannot open 'a.gould': " + system_says(ENOENT)) +
             report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.dat"}},
        {"missing_output_dir_is_made",
         {{"a.gould", good(1)}, {"b.gould", good(2)}},
         {"--batch", "-O", "missing/deeper", "a.gould", "b.gould"}, 0, "", {"missing/deeper/a.ppm", "missing/deeper/b.ppm"},
         {"a.gould", "b.gould"}},
        {"output_dir_below_a_file",
         {{"a.gould", good(1)}},
         {"--batch", "-O", "a.gould/sub", "a.gould"}, 1,
         // Windows finds no path there, where POSIX finds a file.
         report((under_launcher() ? "cannot make the output folder 'a.gould/sub': "
                                  : "cannot write into 'a.gould/sub': ") + system_says(ENOTDIR)),
         {}, {}},
        {"output_dir_that_is_a_file",
         {{"a.gould", good(1)}},
         {"--batch", "-O", "a.gould", "a.gould"}, 1,
         report("cannot write into 'a.gould': " + system_says(ENOTDIR)), {}, {}},
        {"verbose_names_each_image",
         {{"a.gould", good(1)}, {"bad.gould", damaged()}},
         {"--batch", "-v", "a.gould", "bad.gould"}, 1,
         "a.gould -> a.ppm\n" + report_on("bad.gould", early) + report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.gould"}},
    };
}

// Every name in a folder and below it, but the Gould files and folders
// that the case made, sorted.
std::vector<std::string> made_files(const std::string& dir, const BatchCase& c, const std::string& sub = "")
{
    std::vector<std::string> names;
    for (const std::string& name : list_dir(dir + sub)) {
        const std::string path = sub.empty() ? name : sub.substr(1) + "/" + name;
        const auto given = std::find_if(c.files.begin(), c.files.end(),
                                        [&](const std::pair<std::string, std::string>& f) { return f.first == path; });
        struct stat info;
        if (lstat((dir + "/" + path).c_str(), &info) == 0 && S_ISLNK(info.st_mode) && given != c.files.end()) {
            continue; // a link the case made, which stays one
        }
        if (lstat((dir + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            const std::vector<std::string> below = made_files(dir, c, sub + "/" + name);
            names.insert(names.end(), below.begin(), below.end());
        } else if (given == c.files.end() ||
                   read_file(dir + "/" + path) != (given->second.compare(0, 6, "@hard:") == 0
                                                       ? read_file(dir + "/" + given->second.substr(6))
                                                       : given->second)) {
            names.push_back(path);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a case's files in a new folder, runs it there, and checks its
// reports and every file it made.
void check_case(const BatchCase& c)
{
    const std::string dir = temp_dir();
    for (const auto& file : c.files) {
        const size_t slash = file.first.rfind('/');
        if (slash != std::string::npos) {
            make_dirs(dir + "/" + file.first.substr(0, slash));
        }
        if (file.second.empty()) {
            make_dirs(dir + "/" + file.first);
        } else if (file.second.compare(0, 6, "@link:") == 0) {
            ASSERT_EQ(symlink(file.second.substr(6).c_str(), (dir + "/" + file.first).c_str()), 0) << c.name;
        } else if (file.second.compare(0, 6, "@hard:") == 0) {
            ASSERT_EQ(link((dir + "/" + file.second.substr(6)).c_str(), (dir + "/" + file.first).c_str()), 0)
                << c.name;
        } else {
            ASSERT_TRUE(write_file(dir + "/" + file.first, file.second)) << c.name;
        }
    }
    RunOptions options;
    options.cwd = dir;
    options.fault = c.fault;
    options.fault_settings = c.fault_settings;
    const RunResult result = run_program(c.args, options);
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    const bool windows = under_launcher() && c.windows_images != std::vector<std::string>{"-"};
    const std::vector<std::string>& images = windows ? c.windows_images : c.images;
    const std::vector<std::string>& sources = windows ? c.windows_sources : c.sources;
    std::vector<std::string> expected = images;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made_files(dir, c), expected) << c.name;
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string source = read_file(dir + "/" + sources[i]);
        EXPECT_EQ(read_file(dir + "/" + images[i]), single(source, c.options)) << c.name << ": " << images[i];
    }
}

TEST(Batch, ConvertsEachFileIntoAnImageOfItsOwn)
{
    for (const BatchCase& c : batch_cases()) {
        check_case(c);
    }
}

// An image is known by where its bytes will land: a link at its name is
// followed to the end of its chain, as the write would follow it, and
// names are compared as their folder compares them.  What changes after
// the plan (an input, a folder, a link planted in -O's tree) is refused at
// conversion.  POSIX links and the faults of tests/fault_shim.cpp.
std::vector<BatchCase> landing_cases()
{
    const std::string exists = "not converted: its image exists";
    return {
        {"dangling_link_at_an_image",
         {{"b.gould", good(2)}, {"c.gould", good(3)}, {"b.ppm", "@link:c.ppm"}},
         {"--batch", "b.gould", "c.gould"}, 1,
         report_on("b.gould", exists) + report("1 of 2 files not converted") + images_exist(1),
         {"c.ppm"}, {"c.gould"}},
        {"dangling_link_with_force",
         {{"b.gould", good(2)}, {"c.gould", good(3)}, {"b.ppm", "@link:c.ppm"}},
         {"--batch", "--force", "b.gould", "c.gould"}, 1,
         report_on("c.gould", "not converted: its image 'c.ppm' is the image of 'b.gould'") +
             report("1 of 2 files not converted"),
         {"c.ppm"}, {"b.gould"}},
        {"chain_of_links_into_another_folder",
         {{"b.gould", good(2)}, {"d/c.gould", good(3)}, {"b.ppm", "@link:hop.ppm"}, {"hop.ppm", "@link:d/c.ppm"}},
         {"--batch", "-f", "d/c.gould", "b.gould"}, 1,
         report_on("b.gould", "not converted: its image 'b.ppm' is the image of 'd/c.gould'") +
             report("1 of 2 files not converted"),
         {"d/c.ppm"}, {"d/c.gould"}},
        {"case_blind_folder",
         {{"Scan.gould", good(1)}, {"scan.raw", good(2)}},
         {"--batch", "Scan.gould", "scan.raw"}, 1,
         report_on("scan.raw", "not converted: its image 'scan.ppm' is the image of 'Scan.gould'") +
             report("1 of 2 files not converted"),
         {"Scan.ppm"}, {"Scan.gould"}, {}, {"-"}, {}, "case-blind"},
        // A folder that finds names in any case, which only its entries
        // tell (no file system type says it).
        {"case_blind_folder_asked_by_its_entries",
         {{"Scan.gould", good(1)}, {"scan.raw", good(2)}},
         {"--batch", "Scan.gould", "scan.raw"}, 1,
         report_on("scan.raw", "not converted: its image 'scan.ppm' is the image of 'Scan.gould'") +
             report("1 of 2 files not converted"),
         {"Scan.ppm"}, {"Scan.gould"}, {}, {"-"}, {}, "case-blind-names"},
        {"case_blind_folder_beyond_ascii",
         {{"\xC3\x89T\xC3\x89.gould", good(1)}, {"\xC3\xA9t\xC3\xA9.raw", good(2)}},
         {"--batch", "\xC3\x89T\xC3\x89.gould", "\xC3\xA9t\xC3\xA9.raw"}, 1,
         report_on("\xC3\xA9t\xC3\xA9.raw",
                   "not converted: its image '\xC3\xA9t\xC3\xA9.ppm' is the image of '\xC3\x89T\xC3\x89.gould'") +
             report("1 of 2 files not converted"),
         {"\xC3\x89T\xC3\x89.ppm"}, {"\xC3\x89T\xC3\x89.gould"}, {}, {"-"}, {}, "case-blind"},
        {"input_replaced_after_the_plan",
         {{"a.gould", good(1)}, {"b.gould", good(2)}},
         {"--batch", "a.gould", "b.gould"}, 1,
         report_on("b.gould", "not converted: 'b.gould' is another file than when the batch began") +
             report("1 of 2 files not converted"),
         {"a.ppm"}, {"a.gould"}, {}, {"-"}, {}, "run-before-fopen",
         {"GOULD2PPM_FAULT_PATH=b.gould", "GOULD2PPM_FAULT_RUN=cp b.gould x && mv x b.gould"}},
        {"folder_beside_its_input_swapped_after_the_plan",
         {{"d/b.gould", good(2)}},
         {"--batch", "d/b.gould"}, 1,
         report_on("d/b.gould", "cannot write 'd/b.ppm': it is now another place than when the batch began") +
             report("1 of 1 files not converted"),
         {}, {}, {}, {"-"}, {}, "run-before-fopen",
         {"GOULD2PPM_FAULT_PATH=d/b.gould",
          "GOULD2PPM_FAULT_RUN=mkdir e && mv d/b.gould e/ && mv d d.old && mv e d"}},
        {"folder_made_below_output_dir_swapped",
         {{"tree/sub/a.gould", good(1)}, {"out", ""}},
         {"--batch", "-r", "-O", "out", "tree"}, 1,
         report_on("tree/sub/a.gould", "cannot write 'out/sub/a.ppm': Too many levels of symbolic links") +
             report("1 of 1 files not converted"),
         {}, {}, {}, {"-"}, {}, "run-before-open",
         {"GOULD2PPM_FAULT_PATH=out/sub", "GOULD2PPM_FAULT_AT=2",
          "GOULD2PPM_FAULT_RUN=mv out/sub out/made && mkdir out/sub"}},
        // A folder below -O is made once for the files in it: the second
        // file's image still lands only in the folder that was made.
        {"folder_made_once_swapped_before_its_second_image",
         {{"tree/sub/a.gould", good(1)}, {"tree/sub/b.gould", good(2)}, {"out", ""}},
         {"--batch", "-r", "-O", "out", "tree"}, 1,
         report_on("tree/sub/b.gould", "cannot write 'out/sub/b.ppm': Too many levels of symbolic links") +
             report("1 of 2 files not converted"),
         {"out/made/a.ppm"}, {"tree/sub/a.gould"}, {}, {"-"}, {}, "run-before-fopen",
         {"GOULD2PPM_FAULT_PATH=tree/sub/b.gould", "GOULD2PPM_FAULT_RUN=mv out/sub out/made && mkdir out/sub"}},
        {"link_in_the_tree_below_output_dir",
         {{"tree/sub/a.gould", good(1)}, {"out", ""}, {"elsewhere", ""}, {"out/sub", "@link:../elsewhere"}},
         {"--batch", "-r", "-O", "out", "tree"}, 1,
         report_on("tree/sub/a.gould", "cannot make the folder of 'out/sub/a.ppm': Too many levels of symbolic links") +
             report("1 of 1 files not converted"),
         {}, {}},
    };
}

TEST(Batch, ImageKnownByWhereItLands)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX links, and faults preloaded natively";
    }
    for (const BatchCase& c : landing_cases()) {
        check_case(c);
    }
}

// A plan of many files knows each image once, however many share a
// folder: of each pair of files that would have one image, the second is
// refused and names the first; a file named again is converted once, no
// failure; and every other file has its image.
TEST(Batch, ManyImagesEachKnownOnce)
{
    const std::string dir = temp_dir();
    std::vector<std::string> args = {"--batch", "--dry-run"};
    std::string out;
    std::string err;
    const int stems = 400;
    for (int i = 0; i < stems; ++i) {
        const std::string stem = "s" + std::to_string(i);
        ASSERT_TRUE(write_file(dir + "/" + stem + ".gould", good(1)));
        args.push_back(stem + ".gould");
        out += stem + ".gould -> " + stem + ".ppm\n";
        if (i % 2 == 0) {
            ASSERT_TRUE(write_file(dir + "/" + stem + ".dat", good(2)));
            args.push_back(stem + ".dat");
            err += report_on(stem + ".dat", "not converted: its image '" + stem + ".ppm' is the image of '" + stem +
                                                ".gould'");
        }
        if (i % 5 == 0) {
            args.push_back("./" + stem + ".gould");
        }
    }
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program(args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err); // a dry run says no more
}

// Files that come to an image's name after the plan are never replaced
// without --force; with it, neither a file of the batch nor a name that a
// link now leads elsewhere.  Each worker of -j carries the whole plan: the
// link to f2 is made as f3 is opened, whichever worker converts f2.
TEST(Batch, FilesThatComeAfterThePlanAreKept)
{
    if (under_launcher()) {
        GTEST_SKIP() << "faults preloaded natively";
    }
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* run;      // before f3.gould is opened to be converted
        std::string err;      // with the summary
    };
    const Case cases[] = {
        {"a file made at an image's name", {}, "echo new > f3.ppm",
         report_on("f3.gould",
                   "not converted: its image exists")},
        {"a link to another place, with force", {"--force"}, "ln -s elsewhere.ppm f3.ppm",
         report_on("f3.gould", "cannot write 'f3.ppm': it is now another place than when the batch began")},
        {"a file of the batch, with force", {"--force"}, "ln f2.gould f3.ppm",
         report_on("f3.gould", "cannot write 'f3.ppm': it is now a file of the batch")},
        {"a file that another worker may convert, with force", {"--force", "-j", "2"}, "ln f2.gould f3.ppm",
         report_on("f3.gould", "cannot write 'f3.ppm': it is now a file of the batch")},
        // Nothing but a regular file is ever an image, with --force too.
        {"a FIFO at the image's name, with force", {"--force"}, "mkfifo f3.ppm", not_regular("f3.gould", "f3.ppm")},
        {"a link to a FIFO elsewhere, with force", {"--force"}, "mkfifo fifo && ln -s fifo f3.ppm",
         not_regular("f3.gould", "f3.ppm")},
        {"a link to a device, with force", {"--force"}, "ln -s /dev/null f3.ppm", not_regular("f3.gould", "f3.ppm")},
        {"a link to a device, by another worker", {"--force", "-j", "2"}, "ln -s /dev/null f3.ppm",
         not_regular("f3.gould", "f3.ppm")},
        {"a FIFO, without force", {}, "mkfifo f3.ppm",
         report_on("f3.gould",
                   "not converted: its image exists")},
    };
    for (const Case& c : cases) {
        const std::string dir = temp_dir();
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (uint32_t i = 1; i <= 4; ++i) {
            const std::string name = "f" + std::to_string(i) + ".gould";
            ASSERT_TRUE(write_file(dir + "/" + name, good(i)));
            args.push_back(name);
        }
        RunOptions options;
        options.cwd = dir;
        options.fault = "run-before-fopen";
        options.fault_settings = {"GOULD2PPM_FAULT_PATH=f3.gould", std::string("GOULD2PPM_FAULT_RUN=") + c.run};
        const RunResult result = run_program(args, options);
        const bool kept = c.err.find("its image exists") != std::string::npos;
        EXPECT_EQ(result.err, c.err + report("1 of 4 files not converted") + (kept ? images_exist(1) : "")) << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        for (uint32_t i : {1u, 2u, 4u}) {
            EXPECT_EQ(read_file(dir + "/f" + std::to_string(i) + ".ppm"), single(good(i))) << c.name << ": " << i;
            EXPECT_EQ(read_file(dir + "/f" + std::to_string(i) + ".gould"), good(i)) << c.name << ": " << i;
        }
        struct stat info;
        if (lstat((dir + "/f3.ppm").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            const std::string left = read_file(dir + "/f3.ppm");
            EXPECT_TRUE(left == "new\n" || left == good(2) || left == "") << c.name;
        } else if (lstat((dir + "/fifo").c_str(), &info) == 0 || strcmp(c.run, "mkfifo f3.ppm") == 0) {
            // The FIFO is still there, and nothing waits on it.
            EXPECT_EQ(stat((dir + "/f3.ppm").c_str(), &info), 0) << c.name;
            EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.name;
        }
        EXPECT_NE(access((dir + "/elsewhere.ppm").c_str(), F_OK), 0) << c.name;
    }
}

// --skip-existing leaves an image only when it is a whole image of its
// file (of its size and format, and with --verify of its pixels): anything
// else at its name is reported, or replaced with --force.
TEST(Batch, SkipExistingLeavesOnlyWholeImagesOfTheirFiles)
{
    const std::string ppm = single(good(1));
    const std::string png = single(good(1), {"--format", "png"});
    const std::string other = single(good(2)); // of the same size, other pixels
    const std::string wider = single(gould_file(gould_fields(24, 33, 7), varied_bytes(33 * 7, 4)));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string image;    // at a.ppm, or a.png with --format png
        bool left;            // left as it was (else, replaced with --force or refused)
    };
    const Case cases[] = {
        {"a whole image", {}, ppm, true},
        {"a whole png", {"--format", "png"}, png, true},
        {"an empty file", {}, "", false},
        {"an image cut short", {}, ppm.substr(0, ppm.size() - 1), false},
        {"a png cut short", {"--format", "png"}, png.substr(0, png.size() - 4), false},
        {"a png one byte longer", {"--format", "png"}, png + "x", false},
        {"a png whose chunk is damaged", {"--format", "png"}, png.substr(0, 40) + "?" + png.substr(41), false},
        {"an image of another size", {}, wider, false},
        {"a ppm where a png goes", {"--format", "png"}, ppm, false},
        {"another file's whole image", {}, other, true},
        {"another file's whole image, verified", {"--verify"}, other, false},
        {"a whole image, verified", {"--verify"}, ppm, true},
        {"a whole png, verified by workers", {"--format", "png", "--verify", "-j", "2"}, png, true},
        {"an image cut short, by workers", {"-j", "2"}, ppm.substr(0, 30), false},
    };
    for (const bool force : {false, true}) {
        for (const Case& c : cases) {
            const bool as_png = std::find(c.options.begin(), c.options.end(), "png") != c.options.end();
            const std::string image = as_png ? "a.png" : "a.ppm";
            const std::string dir = temp_dir();
            ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
            ASSERT_TRUE(write_file(dir + "/b.gould", good(2)));
            ASSERT_TRUE(write_file(dir + "/" + image, c.image));
            std::vector<std::string> args = {"--batch", "--skip-existing"};
            if (force) {
                args.push_back("--force");
            }
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {"a.gould", "b.gould"});
            RunOptions options;
            options.cwd = dir;
            const RunResult result = run_program(args, options);
            const std::string said = std::string(c.name) + (force ? ", with --force" : "");
            const bool verify = std::find(c.options.begin(), c.options.end(), "--verify") != c.options.end();
            if (c.left) {
                EXPECT_EQ(result.err, report("1 of 2 files converted, 1 skipped (their images exist), 0 not converted"))
                    << said;
                EXPECT_EQ(result.status, 0) << said;
                EXPECT_EQ(read_file(dir + "/" + image), c.image) << said;
            } else if (force) {
                EXPECT_EQ(result.err, "") << said;
                EXPECT_EQ(result.status, 0) << said;
                EXPECT_EQ(read_file(dir + "/" + image), as_png ? png : ppm) << said;
            } else {
                EXPECT_EQ(result.err, report_on("a.gould", "not converted: '" + image +
                                                               "' exists but is not a whole image of it" +
                                                               (verify ? " with its pixels" : "") +
                                                               " (--force replaces it)") +
                                          report("1 of 2 files not converted"))
                    << said;
                EXPECT_EQ(result.status, 1) << said;
                EXPECT_EQ(read_file(dir + "/" + image), c.image) << said;
            }
        }
    }
}

// A batch's image is made as the shell's > makes a file, its mode from the
// umask, whether the file system makes it without a name first or not.
TEST(Batch, ImagesTakeTheModeThatTheUmaskGives)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX modes";
    }
    for (const char* fault : {"", "named-temp"}) {
        for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}}) {
            const std::string dir = temp_dir();
            ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
            char command[1024];
            snprintf(command, sizeof command, "cd '%s' && umask %03o && %s%s%s '%s' --batch a.gould", dir.c_str(),
                     static_cast<unsigned>(mask), *fault != '\0' ? "GOULD2PPM_FAULT=" : "", fault,
                     *fault != '\0' ? " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD="
                                       GOULD2PPM_FAULT_SHIM
                                     : "", program_under_test().c_str());
            ASSERT_EQ(system(command), 0) << command;
            struct stat info;
            ASSERT_EQ(stat((dir + "/a.ppm").c_str(), &info), 0) << command;
            EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << command;
        }
    }
}

// A damaged file whose header claims far more pixels than it holds: where
// its size shows that, a batch reports it before it writes a byte (a
// limit on the size of the files it writes shows that it wrote none), in
// place of writing all of the padding into an image that it would never
// publish.
TEST(Batch, FileThatEndsEarlyWritesNothing)
{
    if (under_launcher()) {
        GTEST_SKIP() << "a limit on the size of the files written, natively";
    }
    const std::string claims = gould_file(gould_fields(8, 65535, 65535), std::string(600, 'x'));
    for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                     std::vector<std::string>{"--format", "png"},
                                                     std::vector<std::string>{"-j", "2"}}) {
        const std::string dir = temp_dir();
        ASSERT_TRUE(write_file(dir + "/big.gould", claims));
        ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
        RunOptions run;
        run.cwd = dir;
        run.file_size_limit = 1 << 20;
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"big.gould", "a.gould"});
        const RunResult result = run_program(args, run);
        EXPECT_EQ(result.err, report_on("big.gould", "gould pixel data ends early in row 1 of 65535") +
                                  report("1 of 2 files not converted"))
            << options.size();
        EXPECT_EQ(result.status, 1);
        const std::vector<std::string> images = list_dir(dir);
        EXPECT_EQ(images.size(), 3u) << options.size(); // a's image alone
    }
}

// A missing -O DIR is made with its parents, as mkdir -p makes it, never
// through a link planted in its path, and never by a dry run.
TEST(Batch, MissingOutputFolderIsMadeSafely)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX links";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    RunOptions options;
    options.cwd = dir;
    const RunResult dry = run_program({"--batch", "--dry-run", "-O", "new/png", "a.gould"}, options);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "a.gould -> new/png/a.ppm\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gould", "dangling"}));
    for (const char* through : {"dangling/png", "dangling"}) {
        const RunResult linked = run_program({"--batch", "-O", through, "a.gould"}, options);
        EXPECT_EQ(linked.status, 1) << through;
        EXPECT_EQ(linked.err, report(std::string("cannot make the output folder '") + through +
                                     "': Too many levels of symbolic links"))
            << through;
    }
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gould", "dangling"}));
    EXPECT_EQ(read_file(dir + "/nowhere"), "");
}

// A folder of the -O path swapped for a link after the plan: no image, and
// no folder, lands where the link leads, whether the image's folder was
// there at the plan or was still to be made.
TEST(Batch, OutputFolderSwappedAfterThePlanIsRefused)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX links, and faults preloaded natively";
    }
    struct Case {
        const char* name;
        const char* output;   // -O
        const char* before;   // made before the run
        const char* run;      // before tree/b/f2.gould is opened to be converted
        const char* image;    // f2's image
        const char* text;     // its report
        const char* empty;    // the folder where the link leads, which stays empty
    };
    const char* const folder_changed = "the output folder is now another place than when the batch began";
    const Case cases[] = {
        {"the output folder, its folders to be made", "out", "mkdir out",
         "mkdir elsewhere && mv out moved && ln -s elsewhere out", "out/b/f2.ppm", folder_changed, "elsewhere"},
        {"a folder above it", "x/y/out", "mkdir -p x/y/out",
         "mkdir -p elsewhere/y/out && mv x moved && ln -s elsewhere x", "x/y/out/b/f2.ppm", folder_changed,
         "elsewhere/y/out"},
        {"the output folder, the image's folder there", "out", "mkdir -p out/b",
         "mkdir -p elsewhere/b && mv out moved && ln -s elsewhere out", "out/b/f2.ppm", folder_changed, "elsewhere/b"},
    };
    for (const Case& c : cases) {
        const std::string dir = temp_dir();
        make_dirs(dir + "/tree/a");
        make_dirs(dir + "/tree/b");
        ASSERT_TRUE(write_file(dir + "/tree/a/f1.gould", good(1)));
        ASSERT_TRUE(write_file(dir + "/tree/b/f2.gould", good(2)));
        ASSERT_EQ(system(("cd '" + dir + "' && " + c.before).c_str()), 0) << c.name;
        RunOptions options;
        options.cwd = dir;
        options.fault = "run-before-fopen";
        options.fault_settings = {"GOULD2PPM_FAULT_PATH=tree/b/f2.gould", std::string("GOULD2PPM_FAULT_RUN=") + c.run};
        const RunResult result = run_program({"--batch", "-r", "-O", c.output, "tree"}, options);
        EXPECT_EQ(result.err, report_on("tree/b/f2.gould", std::string("cannot write '") + c.image + "': " + c.text) +
                                  report("1 of 2 files not converted"))
            << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(list_dir(dir + "/" + c.empty), std::vector<std::string>{}) << c.name;
    }
}

// On Windows the program expands the wildcards of its command line, which
// cmd leaves to it; a pattern that matches nothing is reported.
TEST(Batch, WildcardsAreExpandedOnWindows)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "the shell expands them here";
    }
    const std::string dir = temp_dir();
    make_dirs(dir + "/sub");
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/sub/b.gould", good(2)));
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "*.gould", "sub/*.gould", "*.none"}, options);
    EXPECT_EQ(result.err, report("no file matches '*.none'") + report("1 of 3 files not converted"));
    EXPECT_EQ(read_file(dir + "/a.ppm"), single(good(1)));
    EXPECT_EQ(read_file(dir + "/sub/b.ppm"), single(good(2)));
}

} // namespace
