// The export and invoice commands: proposed names and filters of the save
// dialog, a dismissed dialog, a given path, and the files they write.
#include <sys/stat.h>

#include <filesystem>

#include "app_fixture.h"
#include "db/connection.h"
#include "support/temp_dir.h"
#include "util/files/temporaries.h"
#include "util/files/whole_file.h"
#include "util/paths.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class FileCommands : public AppTest {
 protected:
  // The last save dialog the shell was asked for.
  json last_dialog() {
    json found;
    for (const json& e : shell_.log()) {
      if (e.value("call", "") == "save_dialog") found = e;
    }
    return found;
  }
  size_t dialogs() {
    size_t n = 0;
    for (const json& e : shell_.log()) n += e.value("call", "") == "save_dialog" ? 1 : 0;
    return n;
  }
  testing_support::TempDir out_;
};

TEST_F(FileCommands, ExportProposesANameAndWritesTheChosenFile) {
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('s', 'work', ?1, ?2)",
      {kNow - 3600, kNow - 60});
  const fs::path target = out_.path() / "mine.csv";
  shell_.queue_dialog_answer(target);
  EXPECT_EQ(
      ok("export_data",
         {{"kind", "csv"}, {"from", "2023-11-01"}, {"to", "2023-11-30"}, {"projectId", nullptr}}),
      json({{"path", target.string()}}));
  EXPECT_EQ(last_dialog(), json({{"call", "save_dialog"},
                                 {"title", "Export"},
                                 {"default_name", "Hourloom 2023-11-01 to 2023-11-30.csv"},
                                 {"filter", {{"name", "CSV"}, {"extension", "csv"}}},
                                 {"start", util::docs_dir().string()},
                                 {"answer", target.string()}}));
  EXPECT_NE(testing_support::read_text(target).find("2023-11-14,Work,21:13,22:12"),
            std::string::npos);

  const struct {
    const char* kind;
    const char* name;
    const char* filter;
  } kinds[] = {{"xlsx", "Hourloom 2023-11-14.xlsx", "Excel workbook"},
               {"docx", "Hourloom 2023-11-14.docx", "Word document"},
               {"pdf", "Hourloom 2023-11-14.pdf", "PDF"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(ok("export_data", {{"kind", k.kind}, {"from", "2023-11-14"}, {"to", "2023-11-14"}}),
              json({{"cancelled", true}}));
    EXPECT_EQ(last_dialog()["default_name"], k.name);
    EXPECT_EQ(last_dialog()["filter"]["name"], k.filter);
  }
}

TEST_F(FileCommands, UnknownKindOffersPdfThenFails) {
  const fs::path target = out_.path() / "x.pdf";
  shell_.queue_dialog_answer(target);
  EXPECT_EQ(err("export_data", {{"kind", "html"}, {"from", "2023-11-01"}, {"to", "2023-11-02"}}),
            "unknown format");
  EXPECT_EQ(last_dialog()["default_name"], "Hourloom 2023-11-01 to 2023-11-02.pdf");
  EXPECT_EQ(last_dialog()["filter"], json({{"name", "PDF"}, {"extension", "pdf"}}));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileCommands, GivenPathSkipsTheDialog) {
  const fs::path target = out_.path() / "given.xlsx";
  EXPECT_EQ(ok("export_data", {{"kind", "xlsx"},
                               {"from", "2023-11-14"},
                               {"to", "2023-11-14"},
                               {"path", target.string()}}),
            json({{"path", target.string()}}));
  EXPECT_TRUE(fs::exists(target));
  const fs::path invoice = out_.path() / "given.pdf";
  EXPECT_EQ(ok("make_invoice", {{"args", json::object()}, {"path", invoice.string()}}),
            json({{"path", invoice.string()}}));
  EXPECT_EQ(dialogs(), 0u);
  // A folder that does not exist: the writer's error, naming the chosen file.
  const std::string nowhere = (out_.path() / "no" / "x.pdf").string();
  EXPECT_EQ(err("make_invoice", {{"args", json::object()}, {"path", nowhere}}),
            nowhere + ": No such file or directory");
}

// A period whose first day is after its last is refused before the user is
// asked for a file; so is a summary of more days than the statistics list.
TEST_F(FileCommands, PeriodsThatCannotBeReportedAreRefusedBeforeTheDialog) {
  for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
    EXPECT_EQ(err("export_data", {{"kind", kind}, {"from", "2025-03-20"}, {"to", "2025-03-10"}}),
              "period.reversed")
        << kind;
  }
  EXPECT_EQ(err("make_invoice", {{"args", {{"from", "2025-03-20"}, {"to", "2025-03-10"}}}}),
            "period.reversed");
  EXPECT_EQ(err("export_data", {{"kind", "pdf"}, {"from", "2024-01-01"}, {"to", "2025-02-04"}}),
            "period.long");
  EXPECT_EQ(dialogs(), 0u);
  // 400 days make a summary; the tabular exports and invoices hold every row of a longer period.
  EXPECT_EQ(ok("export_data", {{"kind", "pdf"}, {"from", "2024-01-01"}, {"to", "2025-02-03"}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(ok("export_data", {{"kind", "csv"}, {"from", "2020-01-01"}, {"to", "2025-02-04"}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(ok("make_invoice", {{"args", {{"from", "2020-01-01"}, {"to", "2025-02-04"}}}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(dialogs(), 3u);
}

// Every save and open dialog starts in the documents folder, made when it is
// missing, so that it never opens in the program's working folder.
TEST_F(FileCommands, DialogsStartInTheDocumentsFolderMadeWhenMissing) {
  const fs::path docs = util::docs_dir();
  ASSERT_FALSE(fs::exists(docs));
  EXPECT_EQ(ok("export_data", {{"kind", "pdf"}, {"from", "2023-11-14"}, {"to", "2023-11-14"}}),
            json({{"cancelled", true}}));
  EXPECT_TRUE(fs::is_directory(docs));
  fs::remove(docs);
  ok("make_invoice", {{"args", json::object()}});
  ok("backup_create", {{"password", "four"}});
  ok("backup_restore", {{"password", "four"}});
  EXPECT_TRUE(fs::is_directory(docs));
  const auto asked = [&](const char* call) {
    std::vector<std::string> starts;
    for (const json& e : shell_.calls(call)) starts.push_back(e["start"]);
    return starts;
  };
  const std::string d = docs.string();
  EXPECT_EQ(asked("save_dialog"), (std::vector<std::string>{d, d, d}));
  EXPECT_EQ(asked("open_dialog"), (std::vector<std::string>{d}));
  EXPECT_EQ(shell_.calls("open_dialog")[0]["filter"],
            json({{"name", "Hourloom backup"}, {"extension", "zqbackup"}}));

  // Where the folder cannot be made (a file in its place), the home folder.
  fs::remove(docs);
  testing_support::write_text(docs, "in the way");
  ok("make_invoice", {{"args", json::object()}});
  EXPECT_EQ(last_dialog()["start"], std::getenv("HOME"));
}

// A restore tells every page to load again: what they show may be gone.
TEST_F(FileCommands, RestoreTellsThePagesToReload) {
  const fs::path backup = out_.path() / "b.zqbackup";
  ok("backup_create", {{"password", "four"}, {"path", backup.string()}});
  shell_.clear();
  ok("backup_restore", {{"password", "four"}, {"path", backup.string()}});
  EXPECT_EQ(zq_events().back(), json({{"type", "restored"}}));
  shell_.clear();
  EXPECT_NE(err("backup_restore", {{"password", "wrong"}, {"path", backup.string()}}), "");
  for (const json& e : zq_events())
    EXPECT_NE(e.value("type", ""), "restored") << "a failed restore changed nothing";
}

TEST_F(FileCommands, InvoiceNames) {
  const struct {
    json args;
    const char* name;
  } cases[] = {
      {json::object(), "Invoice 1.pdf"},
      {{{"number", 7}}, "Invoice 1.pdf"},
      {nullptr, "Invoice 1.pdf"},
      {json::array({"9"}), "Invoice 1.pdf"},
      {{{"number", "A/7"}}, "Invoice A_7.pdf"},
      {{{"number", "0042"}}, "Invoice 0042.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("make_invoice", {{"args", c.args}}), json({{"cancelled", true}})) << c.args.dump();
    EXPECT_EQ(last_dialog()["title"], "Save invoice");
    EXPECT_EQ(last_dialog()["default_name"], c.name) << c.args.dump();
    EXPECT_EQ(last_dialog()["filter"], json({{"name", "PDF"}, {"extension", "pdf"}}));
  }
  const fs::path target = out_.path() / "Invoice 5.pdf";
  shell_.queue_dialog_answer(target);
  EXPECT_EQ(ok("make_invoice", {{"args", {{"number", "5"}}}}), json({{"path", target.string()}}));
  EXPECT_EQ(testing_support::read_text(target).rfind("%PDF-1.4\n", 0), 0u);
}

// A folder whose name is not UTF-8 (Latin-1 "ü"): the file the dialog chose
// is written there, byte for byte, and the page hears its name as text.
TEST_F(FileCommands, AFolderNamedInAnotherEncodingIsWrittenTo) {
  const fs::path folder = out_.path() / "Rechnungen-\xFC";
  fs::create_directory(folder);
  const std::string shown = (out_.path() / "Rechnungen-\xEF\xBF\xBD").string();
  shell_.queue_dialog_answer(folder / "x.csv");
  EXPECT_EQ(ok("export_data", {{"kind", "csv"}, {"from", "2023-11-14"}, {"to", "2023-11-14"}}),
            json({{"path", shown + "/x.csv"}}));
  shell_.queue_dialog_answer(folder / "i.pdf");
  EXPECT_EQ(ok("make_invoice", {{"args", json::object()}}), json({{"path", shown + "/i.pdf"}}));
  EXPECT_TRUE(fs::is_regular_file(folder / "x.csv"));
  EXPECT_TRUE(fs::is_regular_file(folder / "i.pdf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), {}), 1);
}

// No writer the user points somewhere replaces the program's own files,
// whatever the path that leads there; the same names elsewhere are the
// user's to overwrite.
TEST_F(FileCommands, NoWriterReplacesTheLiveData) {
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('s', 'work', ?1, ?2)",
      {kNow - 3600, kNow - 60});
  const fs::path data = store_.data();
  ASSERT_TRUE(fs::exists(data / "tracker.db-wal"));
  ASSERT_FALSE(fs::exists(data / "settings.json"));
  fs::create_directory_symlink(data, out_.path() / "linked");
  const json range = {{"from", "2023-11-14"}, {"to", "2023-11-14"}};
  const auto call = [&](const std::string& command, const fs::path& target) {
    json args = command == "export_csv" || command == "export_docx" ? range : json::object();
    if (command == "export_csv") args["kind"] = "csv";
    if (command == "export_docx") args["kind"] = "docx";
    if (command == "backup_create") args["password"] = "four";
    if (command == "make_invoice") args["args"] = range;
    args["path"] = target.string();
    return invoke(command.rfind("export_", 0) == 0 ? "export_data" : command, args);
  };
  const struct {
    const char* command;
    fs::path target;
  } refused[] = {
      {"export_docx", data / "tracker.db"},
      {"export_csv", out_.path() / "linked" / "settings.json"},
      {"make_invoice", data / "tracker.db-wal"},
      {"backup_create", data / "settings.json"},
      {"export_csv", data / "restore.pending"},
  };
  struct stat before {};
  ASSERT_EQ(::stat((data / "tracker.db").c_str(), &before), 0);
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.command) + " " + c.target.string());
    const Reply reply = call(c.command, c.target);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(*reply.error, "file.live");
  }
  struct stat after {};
  ASSERT_EQ(::stat((data / "tracker.db").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_FALSE(fs::exists(data / "restore.pending"));
  db::connection_reopen();
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM sessions")[0]["n"], 1);

  // Another folder with a tracker.db and a settings.json of its own, and a
  // file of the user's in the data folder, are written as asked.
  const fs::path elsewhere = out_.path() / "copy";
  fs::create_directory(elsewhere);
  testing_support::write_text(elsewhere / "tracker.db", "old");
  testing_support::write_text(data / "notes.csv", "old");
  for (const auto& [command, target] :
       {std::pair<const char*, fs::path>{"export_csv", elsewhere / "tracker.db"},
        {"backup_create", elsewhere / "settings.json"},
        {"export_csv", data / "notes.csv"}}) {
    SCOPED_TRACE(target);
    const Reply reply = call(command, target);
    EXPECT_FALSE(reply.error) << *reply.error;
    EXPECT_NE(testing_support::read_text(target), "old");
  }
}

// A path is text that names a file: an empty one or one with a NUL (which
// the system would cut short, writing "…/n" for "…/n\0.csv") is refused by
// every command that takes one, before anything is written or asked.
TEST_F(FileCommands, EmptyPathsAndPathsWithNulAreRefused) {
  const std::string nul = (out_.path() / "n").string() + std::string("\0.csv", 5);
  const json range = {{"from", "2023-11-14"}, {"to", "2023-11-14"}};
  const struct {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"export_data", {{"kind", "csv"}, {"from", "2023-11-14"}, {"to", "2023-11-14"}}, "path"},
      {"make_invoice", {{"args", range}}, "path"},
      {"backup_create", {{"password", "four"}}, "path"},
      {"backup_restore", {{"password", "four"}}, "path"},
      {"open_path", json::object(), "path"},
  };
  for (const auto& c : cases) {
    for (const std::string& bad : {std::string(), nul}) {
      json args = c.args;
      args[c.key] = bad;
      SCOPED_TRACE(std::string(c.command) + " " + args.dump());
      const std::string error = err(c.command, args);
      const std::string start =
          "invalid args `path` for command `" + std::string(c.command) + "`: invalid value: ";
      EXPECT_EQ(error.rfind(start + "string ", 0), 0u) << error;
      EXPECT_NE(error.find("expected a path (not empty, without NUL characters)"),
                std::string::npos)
          << error;
    }
  }
  // The folder picker starts where the system chooses when given nothing.
  EXPECT_NE(err("choose_folder", {{"start", nul}}), "");
  EXPECT_EQ(ok("choose_folder", {{"start", ""}}), nullptr);
  for (const char* key : {"shots_folder", "reports_folder"}) {
    for (const std::string& bad : {std::string(), std::string("/tmp/a\0b", 8)}) {
      EXPECT_EQ(err("save_settings", {{"patch", {{key, bad}}}}),
                "invalid value for \"" + std::string(key) +
                    "\": expected a path (not empty, without NUL characters)");
    }
  }
  // A dialog's answer that names no file is no answer.
  shell_.queue_dialog_answer(fs::path(nul));
  EXPECT_EQ(ok("export_data", {{"kind", "csv"}, {"from", "2023-11-14"}, {"to", "2023-11-14"}}),
            json({{"cancelled", true}}));
  shell_.queue_dialog_answer(fs::path());
  EXPECT_EQ(ok("backup_restore", {{"password", "four"}}), json({{"cancelled", true}}));
  EXPECT_EQ(shell_.calls("open_path").size(), 0u);
  EXPECT_FALSE(fs::exists(out_.path() / "n"));
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

// A backup that fails names the file the user chose, never its temporary; a
// backup cut short leaves a temporary that the next backup there removes.
TEST_F(FileCommands, ABackupNamesItsTargetAndClearsWhatAnEarlierOneLeft) {
  const std::string nowhere = (out_.path() / "no" / "x.zqbackup").string();
  EXPECT_EQ(err("backup_create", {{"password", "four"}, {"path", nowhere}}),
            nowhere + ": No such file or directory");
  const fs::path target = out_.path() / "C.zqbackup";
  {
    auto cut = util::create_temporary(target);
    ASSERT_TRUE(cut);
    cut->keep();  // as a write cut short leaves it
    testing_support::write_text(out_.path() / "C.zqbackup.tmp", "the user's");
  }
  EXPECT_EQ(ok("backup_create", {{"password", "four"}, {"path", target.string()}}),
            json({{"path", target.string()}}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"C.zqbackup", "C.zqbackup.tmp"}));
}

// Work at a stored rate that nothing can bill is refused before the user is
// asked for a file, naming its project; reports whose rows hold none of its
// time go on, and the project list marks the rate and gives its money no
// figure while the others keep theirs.
TEST_F(FileCommands, WorkAtARateThatCannotBeBilledIsRefusedBeforeTheDialogNamingItsProject) {
  sql("INSERT INTO projects(id, uid, name, rate, created) VALUES (7, 'w', 'Wild <1>', 1e12, 0), "
      "(8, 'f', 'Fine', 10, 0)");
  constexpr int64_t kMonday = 1'699'833'600;  // 2023-11-13 00:00 UTC
  sql("INSERT INTO sessions(uid, kind, start, end, project_id) VALUES ('a', 'work', ?1, ?2, 7), "
      "('b', 'work', ?3, ?4, 8), ('c', 'break', ?5, ?6, 7)",
      {kMonday + 9 * 3600, kMonday + 10 * 3600, kMonday + 86400 + 9 * 3600,
       kMonday + 86400 + 10 * 3600, kMonday + 86400 + 11 * 3600, kMonday + 86400 + 12 * 3600});
  const std::string refusal = "rate.unbillable\nWild <1>";
  for (const char* kind : {"csv", "xlsx", "docx"}) {
    EXPECT_EQ(err("export_data", {{"kind", kind}, {"from", "2023-11-13"}, {"to", "2023-11-14"}}),
              refusal)
        << kind;
  }
  EXPECT_EQ(err("make_invoice", {{"args", {{"from", "2023-11-13"}, {"to", "2023-11-14"}}}}),
            refusal);
  EXPECT_EQ(err("make_invoice",
                {{"args", {{"from", "2023-11-13"}, {"to", "2023-11-13"}, {"project_id", 7}}}}),
            refusal);
  EXPECT_EQ(dialogs(), 0u);

  // Without its time: another day, another project, a break of it, the summary.
  EXPECT_EQ(ok("export_data", {{"kind", "csv"}, {"from", "2023-11-14"}, {"to", "2023-11-14"}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(ok("export_data",
               {{"kind", "xlsx"}, {"from", "2023-11-13"}, {"to", "2023-11-14"}, {"projectId", 8}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(ok("make_invoice",
               {{"args", {{"from", "2023-11-13"}, {"to", "2023-11-14"}, {"project_id", 8}}}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(ok("export_data", {{"kind", "pdf"}, {"from", "2023-11-13"}, {"to", "2023-11-14"}}),
            json({{"cancelled", true}}));
  EXPECT_EQ(dialogs(), 4u);

  json by_name = json::object();
  for (const json& p : ok("projects", {{"all", true}})) by_name[p["name"].get<std::string>()] = p;
  EXPECT_EQ(by_name["Wild <1>"]["billable"], false);
  EXPECT_EQ(by_name["Wild <1>"]["earned"], nullptr);
  EXPECT_EQ(by_name["Fine"]["billable"], true);
  EXPECT_EQ(by_name["Fine"]["earned"], 10.0);
}

// A database that cannot be read makes no document: every export and the
// invoice are refused in words before the dialog, and a file the call names
// is left as it was.
TEST_F(FileCommands, ADatabaseThatCannotBeReadIsRefusedInWords) {
  const fs::path database = store_.data() / "tracker.db";
  db::CONNECTION.swap_in_memory();
  testing_support::write_text(database, std::string(8192, 'x'));
  db::connection_reopen();
  const auto unreadable = [](const std::string& error) {
    return error.rfind("db.unreadable\n", 0) == 0;
  };
  for (const char* kind : {"csv", "xlsx", "docx"}) {
    const std::string error =
        err("export_data", {{"kind", kind}, {"from", "2023-11-13"}, {"to", "2023-11-14"}});
    EXPECT_TRUE(unreadable(error)) << kind << ": " << error;
  }
  EXPECT_TRUE(
      unreadable(err("make_invoice", {{"args", {{"from", "2023-11-13"}, {"to", "2023-11-14"}}}})));
  EXPECT_EQ(dialogs(), 0u);
  const fs::path chosen = out_.path() / "summary.pdf";
  testing_support::write_text(chosen, "older summary");
  const std::string error = err(
      "export_data",
      {{"kind", "pdf"}, {"from", "2023-11-13"}, {"to", "2023-11-14"}, {"path", chosen.string()}});
  EXPECT_TRUE(unreadable(error)) << error;
  EXPECT_EQ(testing_support::read_text(chosen), "older summary");
}

}  // namespace
}  // namespace app_test
