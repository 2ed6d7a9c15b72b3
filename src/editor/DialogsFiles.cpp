// The editor's own file panels: the load dialog and the folder chooser on
// the file dialog model, and a save/open panel for multis, bundles and
// exports (a folder listing, a name field, Up, OK and Cancel).
#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/Sampler.h"
#include "editor/EditorViewImpl.h"
#include "editor/FileDialogModel.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"

namespace tv {

using View = EditorView::Impl;

namespace {

// Button ids for this file's panels, clear of the shared ids 1, 2, 6 and 7.
constexpr int kUp = 30;
constexpr int kFilterNext = 31;

struct Listing {
    std::vector<std::string> names; // folders end in '/'
};

// Folders get a trailing '/' whatever the patterns are, while files must match them. Names
// starting with '.' are skipped unless showHidden is set. Any iteration error ends the listing
// quietly, so an unreadable folder lists nothing. An entry whose type cannot be read is treated as
// a file. Folders come first, then files, each group sorted case-insensitively.
Listing listFolder(const std::string& folder, const std::string& patterns, bool showHidden)
{
    namespace fs = std::filesystem;
    std::vector<std::string> dirs, files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || (name[0] == '.' && !showHidden))
            continue;
        std::error_code e2;
        if (it->is_directory(e2))
            dirs.push_back(name + "/");
        else if (matchesPatterns(patterns, name))
            files.push_back(name);
    }
    auto byName = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return std::tolower(x) < std::tolower(y); });
    };
    std::sort(dirs.begin(), dirs.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    Listing l;
    l.names = std::move(dirs);
    l.names.insert(l.names.end(), files.begin(), files.end());
    return l;
}

// Turns "" into "/" and "/a" into "/a/", and leaves "/a/" unchanged. Folders are kept in this form
// so that folder + name is a path.
std::string withSlash(const std::string& folder)
{
    if (folder.empty())
        return std::string(1, '/');
    std::string out = folder;
    if (out.back() != '/')
        out.push_back('/');
    return out;
}

// Uses the wanted folder only if it exists as a directory; otherwise falls back to startingFolder.
std::string startFolder(const std::string& wanted, bool showHidden)
{
    std::error_code ec;
    if (!wanted.empty() && std::filesystem::is_directory(wanted, ec))
        return withSlash(wanted);
    return startingFolder(showHidden);
}

// Tab in a path field: completed as far as it goes; false (Tab moves on)
// when nothing more could be added.
bool completeField(DialogControl& field, bool foldersOnly, bool showHidden)
{
    // A true result makes onKey report Tab as taken, so the focus stays in the field for another
    // Tab.
    const std::string completed = completePath(field.text, foldersOnly, showHidden);
    if (completed == field.text)
        return false;
    field.text = completed;
    return true;
}

// Expects a trailing slash: the search starts before it. "/a/b/" gives "/a/", "/a/" gives "/", and
// "/" or "" gives "/".
std::string parentOf(const std::string& folder)
{
    if (folder.size() <= 1)
        return "/";
    const size_t slash = folder.find_last_of('/', folder.size() - 2);
    return slash == std::string::npos ? "/" : folder.substr(0, slash + 1);
}

} // namespace

// `state` holds the current folder, shared by every callback. The controls are: where (folder
// label), list, a label, and the file name field, which starts focused. The chosen path reaches
// `done` only through afterDialog, after the panel is gone.
void View::filePanel(const std::string& title, const std::string& folder, const std::string& patterns,
                     const std::string& okText, const std::string& name,
                     std::function<void(const std::string&)> done)
{
    const bool hidden = settings.ShowHiddenDirs != 0;
    auto state = std::make_shared<std::string>(startFolder(folder, hidden));
    auto d = std::make_unique<Dialog>(title, 480, 330);
    const int where = d->label(*state, {12, 6, 456, 18});
    const int list = d->list({12, 28, 456, 216}, listFolder(*state, patterns, hidden).names, -1);
    d->label("File name:", {12, 252, 70, 22});
    const int field = d->text({86, 252, 382, 22}, name);
    d->buttonsAtBottom({{"Up", kUp}, {okText, kDialogOk}, {"Cancel", kDialogCancel}});
    d->setFocus(field);
    // Switching folders updates the label, relists, and clears the selection and scroll position,
    // because old row indices mean nothing in the new listing.
    auto enter = [state, where, list, patterns, hidden](Dialog& dlg, const std::string& to) {
        *state = withSlash(to);
        dlg.control(where).label = *state;
        DialogControl& l = dlg.control(list);
        l.items = listFolder(*state, patterns, hidden).names;
        l.value = -1;
        l.first = 0;
    };
    d->onChange = [list, field](Dialog& dlg, int index) {
        if (index != list)
            return;
        const DialogControl& l = dlg.control(list);
        const int row = int(l.value);
        // Choosing a file row copies its name into the field; folder rows (ending in '/') leave
        // the field alone.
        if (row >= 0 && row < int(l.items.size()) && l.items[size_t(row)].back() != '/')
            dlg.control(field).text = l.items[size_t(row)];
    };
    d->onOpen = [state, enter, list, field](Dialog& dlg, int) {
        const DialogControl& l = dlg.control(list);
        const int row = int(l.value);
        if (row < 0 || row >= int(l.items.size()))
            return;
        const std::string item = l.items[size_t(row)];
        if (item.back() == '/') {
            enter(dlg, *state + item);
        } else {
            dlg.control(field).text = item;
            // Opening a file goes through the same OK handling as a click, using the name just
            // placed in the field.
            dlg.press(kDialogOk);
        }
    };
    d->onButton = [this, state, enter, field, done = std::move(done)](Dialog& dlg, int button) {
        // Up stays open. OK with an empty field also stays open. A typed name starting with '/' is
        // used as it is; "sub/x.spf" is joined to the current folder.
        if (button == kUp) {
            enter(dlg, parentOf(*state));
            return false;
        }
        if (button != kDialogOk)
            return true;
        const std::string typed = dlg.control(field).text;
        if (typed.empty())
            return false;
        const std::string path = typed[0] == '/' ? typed : *state + typed;
        afterDialog = [done, path] { done(path); };
        return true;
    };
    showDialog(std::move(d));
}

void View::saveMultiDialog()
{
    filePanel("Save Multi / Bundle...", instance.keeper().DefaultDir, "*.spf;*.sbn", "Save", "",
              [this](const std::string& chosen) {
                  // Does nothing without a save hook or while an export runs. ".spf" is added
                  // unless the name ends in ".spf" or ".sbn": "song" becomes "song.spf", and since
                  // the test is case-sensitive, "X.SPF" becomes "X.SPF.spf".
                  if (!hooks.saveMulti || (hooks.exportRunning && hooks.exportRunning()))
                      return;
                  std::string path = chosen;
                  const std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
                  if (tail != ".spf" && tail != ".sbn")
                      path += ".spf";
                  auto save = hooks.saveMulti;
                  Sampler& in = instance;
                  // With runLoading, the save runs through it under the loading lock, and only a
                  // non-empty error is reported through the instance. The Sampler is captured by
                  // reference.
                  if (hooks.runLoading) {
                      // A bundle exports every part: the window goes on meanwhile.
                      hooks.runLoading([save, &in, path] {
                          LoadingLock lock(in.engine()->handover);
                          std::string error;
                          if (!save(path, error) && !error.empty())
                              in.showMessage(error.c_str());
                      });
                      return;
                  }
                  // Otherwise it saves under the lock in this scope. The lock is released before
                  // any message panel opens, which shows a default text when the hook gave none.
                  std::string error;
                  bool ok = false;
                  {
                      LoadingLock lock(in.engine()->handover);
                      ok = save(path, error);
                  }
                  if (!ok)
                      tell(error.empty() ? "Can't write file." : error);
              });
}

void View::openMultiDialog()
{
    filePanel("Open Multi...", instance.keeper().DefaultDir, "*.spf;*.sbn", "Open", "",
              [this](const std::string& path) {
                  // Same guards as saving. The browser states are cleared and a snapshot requested
                  // right after the open is handed off, without waiting for its result.
                  if (!hooks.openMulti || (hooks.exportRunning && hooks.exportRunning()))
                      return;
                  auto open = hooks.openMulti;
                  auto work = [open, path] { open(path); };
                  if (hooks.runLoading)
                      hooks.runLoading(work);
                  else
                      work();
                  // The part list is rebuilt; the per-part browser positions go.
                  browser.clearPartStates();
                  snapshotSoon = true;
              });
}

void View::exportDialog(bool singlePreset)
{
    // The part is fixed when the panel opens, so selecting another part meanwhile does not
    // redirect the export.
    const int part = selectedPart;
    std::string proposed = hooks.proposedExportName ? hooks.proposedExportName(part, singlePreset) : "";
    std::string folder = instance.keeper().DefaultDir, name = proposed;
    // A proposal is split at its last '/': "/x/y/Piano.bank" gives folder "/x/y/" and name
    // "Piano.bank". With no hook, the default folder and an empty name are used.
    if (const size_t slash = proposed.find_last_of('/'); slash != std::string::npos) {
        folder = proposed.substr(0, slash + 1);
        name = proposed.substr(slash + 1);
    }
    filePanel(singlePreset ? "Export Single Instrument..." : "Export Bank...", folder, "*.bank", "Save", name,
              [this, part, singlePreset](const std::string& chosen) {
                  std::string path = chosen;
                  // Appends ".bank" unless it is already there: "a" becomes "a.bank".
                  if (path.size() < 5 || path.substr(path.size() - 5) != ".bank")
                      path += ".bank";
                  // This runs from afterDialog once the file panel has closed, so this question
                  // can be shown. Yes or No sets `use`; Cancel drops the export.
                  auto d = std::make_unique<Dialog>("Tarvidonix", 300, 70);
                  d->label("Use exported file ?", {16, 12, 268, 18});
                  d->buttonsAtBottom({{"Yes", kDialogYes}, {"No", kDialogNo}, {"Cancel", kDialogCancel}});
                  d->onButton = [this, part, singlePreset, path](Dialog&, int button) {
                      if (button == kDialogCancel)
                          return true;
                      const bool use = button == kDialogYes;
                      // Deferred again until the question has closed. The hook and export guards
                      // are checked at that time, and a snapshot is requested in both branches.
                      afterDialog = [this, part, singlePreset, path, use] {
                          if (!hooks.exportPart || (hooks.exportRunning && hooks.exportRunning()))
                              return;
                          if (hooks.runLoading) {
                              // The window goes on while it writes; a failure
                              // is reported as the instance reports messages.
                              auto exportPart = hooks.exportPart;
                              Sampler& in = instance;
                              hooks.runLoading([exportPart, &in, part, singlePreset, path, use] {
                                  std::string error;
                                  if (!exportPart(part, singlePreset, path, use, error))
                                      in.showMessage(error.empty() ? "Can't write file." : error.c_str());
                              });
                          } else {
                              std::string error;
                              if (!hooks.exportPart(part, singlePreset, path, use, error))
                                  tell(error.empty() ? "Can't write file." : error);
                          }
                          snapshotSoon = true;
                      };
                      return true;
                  };
                  showDialog(std::move(d));
              });
}

void View::loadDialog()
{
    // The model is shared by every callback. List rows line up with model->entries() indices
    // because refill rebuilds the list after each change.
    auto model = std::make_shared<FileDialogModel>(settings, FileDialogModel::Kind::LoadInstrument);
    auto names = [model] {
        std::vector<std::string> items;
        for (const FileDialogEntry& e : model->entries())
            items.push_back(e.folder ? e.name + "/" : e.name);
        return items;
    };
    auto d = std::make_unique<Dialog>(model->title(), 520, 334);
    // `where` is an editable path field, unlike filePanel's label.
    const int where = d->text({12, 4, 496, 22}, model->folder());
    const int list = d->list({12, 30, 496, 240}, names(), -1);
    const int filter = d->label(loadDialogFilters()[size_t(model->filterIndex())].label, {12, 276, 496, 18});
    d->buttonsAtBottom({{"Type", kFilterNext}, {"Up", kUp}, {"Load", kDialogOk}, {"Cancel", kDialogCancel}});
    d->setFocus(list);
    auto refill = [model, names, where, list, filter](Dialog& dlg) {
        dlg.control(where).text = model->folder();
        dlg.control(filter).label = loadDialogFilters()[size_t(model->filterIndex())].label;
        DialogControl& l = dlg.control(list);
        l.items = names();
        l.value = -1;
        l.first = 0;
    };
    d->onOpen = [model, refill, list](Dialog& dlg, int) {
        const int row = int(dlg.control(list).value);
        if (row < 0 || row >= int(model->entries().size()))
            return;
        // A folder row is entered and the panel refilled; a file row is loaded as a click on Load
        // would be.
        if (model->entries()[size_t(row)].folder) {
            model->openEntry(row);
            refill(dlg);
        } else {
            dlg.press(kDialogOk);
        }
    };
    // The path field: Tab completes, Enter opens a folder or loads a file.
    d->onKey = [this, model, refill, where](Dialog& dlg, int control, EditorKey key) {
        if (control != where)
            return false;
        if (key == EditorKey::Tab)
            return completeField(dlg.control(where), false, settings.ShowHiddenDirs != 0);
        if (key != EditorKey::Enter)
            return false;
        // Enter in the path field first tries it as a folder. Failing that, an existing regular
        // file is loaded after the panel closes, but not while a load or an export runs. The panel
        // is closed with Cancel because the OK handling needs a selected list row.
        const std::string typed = dlg.control(where).text;
        if (model->openFolder(typed)) {
            refill(dlg);
            return true;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(typed, ec))
            return true; // nothing there: the field stays for mending
        const int part = selectedPart;
        const std::string path = typed;
        afterDialog = [this, path, part] {
            if (!loads.loading() && !(hooks.exportRunning && hooks.exportRunning()))
                FileDialogModel::dispatchPaths({path}, part, loads, settings);
        };
        dlg.press(kDialogCancel);
        return true;
    };
    d->onButton = [this, model, refill, list](Dialog& dlg, int button) {
        if (button == kUp) {
            model->openParent();
            refill(dlg);
            return false;
        }
        if (button == kFilterNext) {
            // Type cycles through the filters: with three of them, index 2 goes back to 0.
            model->setFilterIndex((model->filterIndex() + 1) % int(loadDialogFilters().size()));
            refill(dlg);
            return false;
        }
        if (button != kDialogOk)
            return true;
        // Load needs a selected file row; no selection or a folder keeps the panel open.
        // model->click records the row before dispatch runs after the close.
        const int row = int(dlg.control(list).value);
        if (row < 0 || row >= int(model->entries().size()) || model->entries()[size_t(row)].folder)
            return false;
        model->click(row);
        const int part = selectedPart;
        afterDialog = [this, model, part] {
            if (!loads.loading() && !(hooks.exportRunning && hooks.exportRunning()))
                model->dispatch(part, loads);
        };
        return true;
    };
    showDialog(std::move(d));
}

void View::folderDialog(bool favourite)
{
    // Starts at the browser's root. Every entry is listed with a trailing '/'.
    auto model = std::make_shared<FileDialogModel>(settings, FileDialogModel::Kind::ChooseFolder, browser.root());
    model->chooserTitle = favourite ? "Add Folder..." : "Select root folder:";
    auto names = [model] {
        std::vector<std::string> items;
        for (const FileDialogEntry& e : model->entries())
            items.push_back(e.name + "/");
        return items;
    };
    auto d = std::make_unique<Dialog>(model->title(), 480, 304);
    const int where = d->text({12, 4, 456, 22}, model->folder());
    const int list = d->list({12, 30, 456, 220}, names(), -1);
    d->buttonsAtBottom({{"Up", kUp}, {"OK", kDialogOk}, {"Cancel", kDialogCancel}});
    d->setFocus(list);
    auto refill = [model, names, where, list](Dialog& dlg) {
        dlg.control(where).text = model->folder();
        DialogControl& l = dlg.control(list);
        l.items = names();
        l.value = -1;
        l.first = 0;
    };
    d->onChange = [model, list](Dialog& dlg, int index) {
        // Tells the model which row is highlighted; -1 (no selection) is skipped.
        if (index == list && dlg.control(list).value >= 0)
            model->click(int(dlg.control(list).value));
    };
    d->onOpen = [model, refill, list](Dialog& dlg, int) {
        const int row = int(dlg.control(list).value);
        // Refills only when the model actually moved into the entry.
        if (row >= 0 && model->openEntry(row))
            refill(dlg);
    };
    d->onKey = [this, model, refill, where](Dialog& dlg, int control, EditorKey key) {
        if (control != where)
            return false;
        if (key == EditorKey::Tab)
            return completeField(dlg.control(where), true, settings.ShowHiddenDirs != 0);
        // Tab completes folders only. Enter is always taken, even when the folder cannot be
        // opened, so it never presses OK from the path field; a bad path stays there for mending.
        if (key == EditorKey::Enter && model->openFolder(dlg.control(where).text))
            refill(dlg);
        return key == EditorKey::Enter;
    };
    d->onButton = [this, model, refill, favourite, where](Dialog& dlg, int button) {
        if (button == kUp) {
            model->openParent();
            refill(dlg);
            return false;
        }
        if (button != kDialogOk)
            return true;
        // A folder typed into the path field and not yet entered is the one meant.
        if (const std::string& typed = dlg.control(where).text; typed != model->folder())
            model->openFolder(typed);
        const std::string folder = model->chosenFolder();
        afterDialog = [this, folder, favourite] {
            if (favourite)
                browser.addFavourite(folder);
            else
                browser.setRoot(folder);
            dirty = true;
            if (owner.settingsChanged)
                owner.settingsChanged();
        };
        return true;
    };
    showDialog(std::move(d));
}

} // namespace tv
