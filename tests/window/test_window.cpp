// The native window in-process under Qt's offscreen platform, on pages the stand-in page
// library gives: title, list, status line and each way of choosing a page, the rows and
// their new layout after a resize, zoom, the pixels painted, both menu commands with their
// boxes and the Save dialog, an empty archive, a page that cannot be loaded, every close.
#include <QtTest>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

#include "decode/viewer_qt.h"
#include "tests/decode/standin_kelvane.h"
#include "tests/kelvane/kelvane_fixtures.h"

using namespace dec;

namespace {

struct box_seen {
    QString text;
    QString caption;
};

// A page for the stand-in: its picture stored in an orientation, the strip bytes counted.
standin_page page_of(const picture& pic, uint16_t rot, const std::string& name, uint32_t offset = 0x40)
{
    bytes strip = expected_strip(pic, rot >= 1 && rot <= 8 ? rot : 1);
    return standin_page{(uint16_t)pic.w, (uint16_t)pic.h, rot, offset, (uint32_t)strip.size(), name, strip};
}

QColor pixel_at(const QImage& img, int x, int y)
{
    return QColor(img.pixel(x, y));
}

}  // namespace

class window_test : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString start_dir;
    QTimer modal_watch;
    std::vector<box_seen> boxes;
    // What the Save dialog is answered with: a path to accept it on, or empty to cancel it.
    QString dialog_answer;
    std::vector<QString> dialog_proposed;  // the file each dialog opened on (folder and name)

    // Every box is read and closed, and the Save dialog answered, once it is up.
    void watch_modals()
    {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible()) return;
        if (QMessageBox* b = qobject_cast<QMessageBox*>(m)) {
            boxes.push_back({b->text(), b->windowTitle()});
            b->button(QMessageBox::Ok)->click();
        } else if (QFileDialog* d = qobject_cast<QFileDialog*>(m)) {
            dialog_proposed.push_back(d->selectedFiles().value(0));
            if (dialog_answer.isEmpty()) {
                d->reject();
            } else {
                d->selectFile(dialog_answer);
                static_cast<QDialog*>(d)->accept();
            }
        }
    }

    // The archive "pages/a.zip" of these pages, opened and shown in the window.
    bool open_window(const std::vector<standin_page>& list, int expect = 0, const char* path = "pages/a.zip")
    {
        standin_reset();
        standin.pages = list;
        init_decoder();
        set_archive_dir(path);
        if (open_pages_fail(path) != 0) return false;
        int code = build_viewer_fail(path);
        if (code != expect) return false;
        if (code == 0) {
            win.main->resize(800, 600);
            if (!QTest::qWaitForWindowExposed(win.main)) return false;
            QApplication::processEvents();
        }
        return true;
    }

    QAction* menu_action(const QString& text)
    {
        for (QAction* top : win.main->menuBar()->actions())
            if (top->menu())
                for (QAction* a : top->menu()->actions())
                    if (a->text() == text) return a;
        return 0;
    }

    QString status_text() { return win.status->text(); }

    // The view's pixels, device pixels of the grid from (ox, oy) of the scroll bars.
    QImage view_pixels() { return win.area->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Compares the painted page with what its picture shows at the zoom step; the page is
    // scrolled into view first and must fit it.
    void expect_page_pixels(uint32_t i, const picture& pic)
    {
        scroll_to_page(i);
        QApplication::processEvents();
        const grid_cell& c = win.cells[i];
        QImage shot = view_pixels();
        const int ox = win.area->horizontalScrollBar()->value(), oy = win.area->verticalScrollBar()->value();
        const int px = c.x - ox, py = c.y + win.caption_h - oy;
        QVERIFY2(px >= 0 && py >= 0 && px + c.pic_w <= shot.width() && py + c.pic_h <= shot.height(),
                 "the page does not fit the view");
        for (int y = 0; y < c.pic_h; y++) {
            for (int x = 0; x < c.pic_w; x++) {
                bool black;
                if (win.zoom == ZOOM_HALF) {
                    black = false;
                    for (uint32_t dy = 0; dy < 2; dy++)
                        for (uint32_t dx = 0; dx < 2; dx++) {
                            uint32_t sx = 2 * x + dx, sy = 2 * y + dy;
                            if (sx < pic.w && sy < pic.h && pic.px[sy * pic.w + sx]) black = true;
                        }
                } else {
                    black = pic.px[(y / win.zoom) * pic.w + x / win.zoom] != 0;
                }
                QRgb got = shot.pixel(px + x, py + y) & 0xFFFFFF;
                if (got != (black ? 0x000000u : 0xFFFFFFu)) {
                    QFAIL(qPrintable(QString("page %1 zoom %2: pixel (%3, %4) is #%5")
                                         .arg(i).arg(win.zoom).arg(x).arg(y).arg(got, 6, 16, QChar('0'))));
                }
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        start_dir = QDir::currentPath();
        connect(&modal_watch, &QTimer::timeout, this, &window_test::watch_modals);
        modal_watch.start(10);
    }

    void cleanupTestCase() { QDir::setCurrent(start_dir); }

    // Each test's archive lies in a folder of its own, "pages" in one of the test's name.
    void init()
    {
        boxes.clear();
        dialog_answer.clear();
        dialog_proposed.clear();
        QDir::setCurrent(work.path());
        QVERIFY(QDir().mkpath(QString(QTest::currentTestFunction()) + "/pages"));
        QVERIFY(QDir::setCurrent(work.filePath(QTest::currentTestFunction())));
    }

    // A path in the test's folder, whatever the current directory is now.
    QString here(const QString& name) { return work.filePath(QString(QTest::currentTestFunction()) + "/" + name); }

    void cleanup()
    {
        if (win.main) close_window();
        close_pages();
        QDir::setCurrent(work.filePath(QTest::currentTestFunction()));
    }

    // The title is the archive path as given (also one holding Qt's "[*]"); the list holds
    // the stored names in page order (not sorted), page 0 current.
    void TitleAndListInPageOrder()
    {
        QVERIFY(open_window({page_of(random_picture(37, 21, 1), 1, "zeta.bmp"),
                             page_of(random_picture(20, 9, 2), 1, "alpha_long_name.bmp"),
                             page_of(random_picture(11, 5, 3), 1, "m\\x.bmp")},
                            0, "pages/b[*] c.zip"));
        QCOMPARE(win.main->windowHandle()->title(), QString("pages/b[*] c.zip"));
        QCOMPARE(win.list->count(), 3);
        QCOMPARE(win.list->item(0)->text(), QString("zeta.bmp"));
        QCOMPARE(win.list->item(1)->text(), QString("alpha_long_name.bmp"));
        QCOMPARE(win.list->item(2)->text(), QString("m\\x.bmp"));
        QCOMPARE(win.list->currentRow(), 0);
        QCOMPARE(viewer.cur_page, 0u);
        QVERIFY(win.list->hasFocus());
    }

    // The status line of page 0, and after every way of choosing a page: the list's keys
    // (Down, Up, End, Home, typing), a click on a list item, a click on a page's picture and
    // on its caption. The current page's caption bar is highlighted, the others grey.
    void StatusLineOfAPageAtOffset0x40()
    {
        const QString first = "w=8, h=2, rot=1, byte_cnt=0x2, in file [0x40,0x41] byte";
        const QString second = "w=9, h=3, rot=6, byte_cnt=0x9, in file [0x100,0x108] byte";
        const QString third = "w=20, h=20, rot=3, byte_cnt=0x3c, in file [0x200,0x23B] byte";
        QVERIFY(open_window({page_of(random_picture(8, 2, 1), 1, "one.bmp", 0x40),
                             page_of(random_picture(9, 3, 2), 6, "two.bmp", 0x100),
                             page_of(random_picture(20, 20, 3), 3, "three.bmp", 0x200)}));
        QCOMPARE(status_text(), first);

        struct way {
            const char* what;
            std::function<void()> act;
            uint32_t page;
            const QString* status;
        };
        auto key = [](Qt::Key k) { return [k] { QTest::keyClick(win.list, k); }; };
        auto click_list = [](int row) {
            return [row] {
                QRect r = win.list->visualItemRect(win.list->item(row));
                QTest::mouseClick(win.list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            };
        };
        auto click_page = [](uint32_t i, bool caption) {
            return [i, caption] {
                const grid_cell& c = win.cells[i];
                int y = caption ? c.y + 2 : c.y + win.caption_h;
                QTest::mouseClick(win.area->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(c.x + 2, y) / win.dpr);
            };
        };
        const way ways[] = {
            {"Down", key(Qt::Key_Down), 1, &second},
            {"Up", key(Qt::Key_Up), 0, &first},
            {"End", key(Qt::Key_End), 2, &third},
            {"Home", key(Qt::Key_Home), 0, &first},
            {"typing t", [] { QTest::keyClicks(win.list, "t"); }, 1, &second},
            {"a click on the list", click_list(2), 2, &third},
            {"a click on a picture", click_page(0, false), 0, &first},
            {"a click on a caption", click_page(1, true), 1, &second},
        };
        for (const way& w : ways) {
            w.act();
            QApplication::processEvents();
            QVERIFY2(viewer.cur_page == w.page, w.what);
            QCOMPARE(win.list->currentRow(), (int)w.page);
            QCOMPARE(status_text(), *w.status);
            QImage shot = view_pixels();
            for (uint32_t i = 0; i < 3; i++) {
                const grid_cell& c = win.cells[i];
                QColor want = i == w.page ? win.area->palette().color(QPalette::Highlight) : QColor(0x80, 0x80, 0x80);
                QCOMPARE(pixel_at(shot, c.x + c.cell_w - 2, c.y + 1), want);
            }
        }
    }

    // A page chosen from the list is scrolled into view; a click on a page does not scroll.
    void PageChosenFromTheListIsScrolledIntoView()
    {
        std::vector<standin_page> list;
        for (int i = 0; i < 12; i++) list.push_back(page_of(random_picture(500, 300, i), 1, "p" + std::to_string(i)));
        QVERIFY(open_window(list));
        QScrollBar* v = win.area->verticalScrollBar();
        QCOMPARE(v->value(), 0);
        QTest::keyClick(win.list, Qt::Key_End);
        QApplication::processEvents();
        const grid_cell& last = win.cells[11];
        const int view_h = (int)(win.area->viewport()->height() * win.dpr);
        QVERIFY(v->value() > 0);
        QVERIFY(last.y >= v->value());
        QVERIFY(last.y + win.caption_h + last.pic_h <= v->value() + view_h);
        // A click on the page above it makes that page current where it stands.
        const int before = v->value();
        const grid_cell& above = win.cells[10];
        QVERIFY(above.y + win.caption_h + above.pic_h > v->value());
        QTest::mouseClick(win.area->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(above.x + 5, above.y + win.caption_h + above.pic_h - 3 - before) / win.dpr);
        QCOMPARE(viewer.cur_page, 10u);
        QCOMPARE(v->value(), before);
    }

    // Rows run from left to right and wrap before a page would pass the view's width; a row
    // is as tall as its tallest page; a resize lays the rows out again at once.
    void RowsWrapAtTheViewWidthAndFollowAResize()
    {
        QVERIFY(open_window({page_of(random_picture(300, 40, 1), 1, "a"), page_of(random_picture(300, 90, 2), 1, "b"),
                             page_of(random_picture(300, 50, 3), 1, "c"), page_of(random_picture(41, 7, 4), 1, "d")}));
        const int gap = win.gap, cap = win.caption_h;
        auto set_view_width = [](int w) {
            QWidget* port = win.area->viewport();
            win.main->resize(win.main->width() + w - port->width(), 700);
            QApplication::processEvents();
            return port->width() == w;
        };
        // Two pages fit into 10 + 310 + 310 = 630 but not 629; the third and fourth go on.
        QVERIFY(set_view_width(630));
        QCOMPARE(win.cells[0].x, gap);
        QCOMPARE(win.cells[1].x, gap + 300 + gap);
        QCOMPARE(win.cells[1].y, gap);
        QCOMPARE(win.cells[2].x, gap);
        QCOMPARE(win.cells[2].y, gap + cap + 90 + gap);  // under the tallest page of row 1
        QCOMPARE(win.cells[3].x, gap + 300 + gap);
        QCOMPARE(win.cells[3].y, win.cells[2].y);
        QCOMPARE(win.grid_h, win.cells[2].y + cap + 50 + gap);
        QVERIFY(set_view_width(629));
        QCOMPARE(win.cells[1].x, gap);
        QCOMPARE(win.cells[1].y, gap + cap + 40 + gap);
        // Wide enough for all four in one row (the last cell is three caption heights wide).
        QVERIFY(set_view_width(4 * gap + 900 + 3 * cap + gap));
        for (int i = 0; i < 4; i++) QCOMPARE(win.cells[i].y, gap);
        QCOMPARE(win.cells[3].x, gap + 3 * (300 + gap));
        // What is painted follows the layout.
        QImage shot = view_pixels();
        QCOMPARE(pixel_at(shot, win.cells[3].x + 3, gap + 1), QColor(0x80, 0x80, 0x80));
    }

    // Ctrl++ and Ctrl+- (and the wheel with Ctrl) step through 1:2, 1:1, 2:1, 3:1 and 4:1,
    // stopping at either end; Ctrl+0 gives 1:1 again. The wheel without Ctrl scrolls.
    void ZoomSteps()
    {
        QVERIFY(open_window({page_of(random_picture(13, 7, 1), 1, "odd.bmp")}));
        QCOMPARE(win.zoom, (uint32_t)ZOOM_ONE);
        auto key = [](int k) { QTest::keyClick(win.list, (Qt::Key)k, Qt::ControlModifier); };
        auto wheel = [](int delta, Qt::KeyboardModifiers mods) {
            QPoint at(50, 50);
            QWheelEvent e(at, win.area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(win.area->viewport(), &e);
        };
        const struct {
            const char* what;
            std::function<void()> act;
            uint32_t zoom;
            int pic_w, pic_h;
        } steps[] = {
            {"Ctrl++", [&] { key(Qt::Key_Plus); }, 2, 26, 14},
            {"Ctrl+=", [&] { key(Qt::Key_Equal); }, 3, 39, 21},
            {"Ctrl++", [&] { key(Qt::Key_Plus); }, 4, 52, 28},
            {"Ctrl++ at 4:1", [&] { key(Qt::Key_Plus); }, 4, 52, 28},
            {"Ctrl+0", [&] { key(Qt::Key_0); }, 1, 13, 7},
            {"Ctrl+-", [&] { key(Qt::Key_Minus); }, 0, 7, 4},
            {"Ctrl+- at 1:2", [&] { key(Qt::Key_Minus); }, 0, 7, 4},
            {"wheel up with Ctrl", [&] { wheel(120, Qt::ControlModifier); }, 1, 13, 7},
            {"half a notch", [&] { wheel(60, Qt::ControlModifier); }, 1, 13, 7},
            {"the other half", [&] { wheel(60, Qt::ControlModifier); }, 2, 26, 14},
            {"wheel down with Ctrl", [&] { wheel(-240, Qt::ControlModifier); }, 0, 7, 4},
            {"wheel without Ctrl", [&] { wheel(120, Qt::NoModifier); }, 0, 7, 4},
        };
        for (const auto& s : steps) {
            s.act();
            QApplication::processEvents();
            QVERIFY2(win.zoom == s.zoom, s.what);
            QCOMPARE(win.cells[0].pic_w, s.pic_w);
            QCOMPARE(win.cells[0].pic_h, s.pic_h);
        }
    }

    // At 1:1 the view shows every page pixel for pixel, black where the bitmap was black,
    // whatever the orientation it was stored in and for sizes that are no multiple of 8.
    void PixelsAtOneToOneInEveryOrientation()
    {
        const uint32_t sizes[][2] = {{13, 7}, {1, 1}, {33, 9}, {8, 1}, {17, 31}, {70, 3}};
        std::vector<standin_page> list;
        std::vector<picture> pics;
        for (uint16_t rot = 1; rot <= 8; rot++)
            for (const auto& s : sizes) {
                pics.push_back(random_picture(s[0], s[1], rot * 100 + s[0]));
                list.push_back(page_of(pics.back(), rot, "r" + std::to_string(rot) + "_" + std::to_string(s[0])));
            }
        QVERIFY(open_window(list));
        for (uint32_t i = 0; i < pics.size(); i++) {
            expect_page_pixels(i, pics[i]);
            if (QTest::currentTestFailed()) return;
        }
    }

    // Enlarged, each page pixel is a square block (2 x 2 at 2:1, and so on); at 1:2 a screen
    // pixel is black when any of its four page pixels is, so a one-pixel line stays.
    void PixelsAtEveryZoomStep()
    {
        picture lines = picture_from_art({
            "#..............",
            ".#.............",
            "...............",
            "...#...........",
            ".......#.......",
            "..............#",
            "...............",
        });
        std::vector<picture> pics = {lines, random_picture(21, 11, 7), random_picture(9, 16, 8)};
        QVERIFY(open_window({page_of(pics[0], 1, "lines"), page_of(pics[1], 6, "b"), page_of(pics[2], 3, "c")}));
        for (uint32_t zoom : {2u, 3u, 4u, 0u}) {
            set_zoom(zoom);
            for (uint32_t i = 0; i < pics.size(); i++) {
                expect_page_pixels(i, pics[i]);
                if (QTest::currentTestFailed()) return;
            }
        }
        // Every line of the art is still there at 1:2: no screen row of the page is white.
        set_zoom(ZOOM_HALF);
        QApplication::processEvents();
        QCOMPARE(win.cells[0].pic_w, 8);
        QCOMPARE(win.cells[0].pic_h, 4);
    }

    // "unzip all" writes every page beside the archive, as "/Y" does, and says so; a page
    // whose name would leave the archive's folder is refused as "/Y" refuses it.
    void UnzipAllWritesEveryPageBesideTheArchive()
    {
        picture a = random_picture(13, 7, 1), b = random_picture(21, 5, 2);
        QVERIFY(open_window({page_of(a, 1, "one.bmp"), page_of(b, 6, "sub/two.bmp")}));
        // Through the menu's keys: Alt+Z, then A.
        QTest::keyClick(win.main, Qt::Key_Z, Qt::AltModifier);
        QApplication::processEvents();
        QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(open);
        QTest::keyClick(open, Qt::Key_A);
        QTRY_COMPARE(boxes.size(), (size_t)1);
        QCOMPARE(boxes[0].text, QString("unzip &all"));
        QCOMPARE(boxes[0].caption, QString(" ok"));
        QCOMPARE(win.main->focusWidget(), (QWidget*)win.list);  // the focus comes back to the list
        QImage one(here("pages/one.bmp")), two(here("pages/sub/two.bmp"));
        QCOMPARE(one.size(), QSize(13, 7));
        QCOMPARE(two.size(), QSize(21, 5));
        for (uint32_t y = 0; y < 7; y++)
            for (uint32_t x = 0; x < 13; x++) QCOMPARE(one.pixel(x, y) & 0xFFFFFF, a.px[y * 13 + x] ? 0u : 0xFFFFFFu);
        close_window();
        close_pages();

        boxes.clear();
        QDir::setCurrent(work.filePath(QTest::currentTestFunction()));
        QVERIFY(open_window({page_of(a, 1, "fine.bmp"), page_of(b, 1, "../escaped.bmp")}));
        menu_action("unzip &all")->trigger();
        QTRY_COMPARE(boxes.size(), (size_t)2);
        QCOMPARE(boxes[0].text, QString(" create err"));
        QCOMPARE(boxes[0].caption, QString("../escaped.bmp"));
        QCOMPARE(boxes[1].text, QString("unzip &all"));
        QCOMPARE(boxes[1].caption, QString(" err"));
        QVERIFY(QFile::exists(here("pages/fine.bmp")));
        QVERIFY(!QFile::exists(here("escaped.bmp")));
    }

    // "unzip 1..." opens the Save dialog in the archive's folder on the current page's base
    // name; confirmed, the page goes where it says and the box shows that path with " ok";
    // cancelled, nothing is written and the box shows the base name with " err".
    void UnzipOneThroughTheSaveDialog()
    {
        picture a = random_picture(17, 11, 4), b = random_picture(23, 19, 5);
        QVERIFY(open_window({page_of(a, 1, "first.bmp"), page_of(b, 2, "deep/second.bmp")}));
        QTest::keyClick(win.list, Qt::Key_Down);
        const QString folder = here("pages");
        const QString chosen = here("chosen.bmp");
        dialog_answer = chosen;
        menu_action("unzip &1...")->trigger();
        QTRY_COMPARE(boxes.size(), (size_t)1);
        QCOMPARE(dialog_proposed.size(), (size_t)1);
        QCOMPARE(dialog_proposed[0], folder + "/second.bmp");
        QCOMPARE(boxes[0].text, chosen);
        QCOMPARE(boxes[0].caption, QString(" ok"));
        QImage got(chosen);
        QCOMPARE(got.size(), QSize(23, 19));
        for (uint32_t y = 0; y < 19; y++)
            for (uint32_t x = 0; x < 23; x++) QCOMPARE(got.pixel(x, y) & 0xFFFFFF, b.px[y * 23 + x] ? 0u : 0xFFFFFFu);

        // After "unzip all" changed the current directory, the dialog still opens beside the archive.
        menu_action("unzip &all")->trigger();
        QTRY_COMPARE(boxes.size(), (size_t)2);
        dialog_answer.clear();
        menu_action("unzip &1...")->trigger();
        QTRY_COMPARE(boxes.size(), (size_t)3);
        QCOMPARE(dialog_proposed.size(), (size_t)2);
        QCOMPARE(dialog_proposed[1], folder + "/second.bmp");
        QCOMPARE(boxes[2].text, QString("second.bmp"));
        QCOMPARE(boxes[2].caption, QString(" err"));
        QVERIFY(!QFile::exists(folder + "/second.bmp"));
    }

    // An archive without pages: an empty list and status line; "unzip all" writes nothing
    // and says " ok"; "unzip 1..." opens no dialog and says " err".
    void AnArchiveWithoutPages()
    {
        QVERIFY(open_window({}));
        QCOMPARE(win.list->count(), 0);
        QCOMPARE(status_text(), QString());
        menu_action("unzip &all")->trigger();
        QTRY_COMPARE(boxes.size(), (size_t)1);
        QCOMPARE(boxes[0].text, QString("unzip &all"));
        QCOMPARE(boxes[0].caption, QString(" ok"));
        menu_action("unzip &1...")->trigger();
        QTRY_COMPARE(boxes.size(), (size_t)2);
        QCOMPARE(boxes[1].text, QString());
        QCOMPARE(boxes[1].caption, QString(" err"));
        QVERIFY(dialog_proposed.empty());
        QTest::keyClick(win.list, Qt::Key_Down);
        QTest::mouseClick(win.area->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
        QCOMPARE(status_text(), QString());
        QCOMPARE(QDir(here("pages")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A page that cannot be loaded while the window is built: a box with its message and its
    // name (or frame caption), over the pages before it; the pages behind it are not loaded
    // and the viewer ends without running.
    void APageThatCannotBeLoadedEndsTheViewer()
    {
        picture a = random_picture(13, 7, 1);
        standin_page bad = page_of(a, 9, "bad.bmp");
        QVERIFY(open_window({page_of(a, 1, "good.bmp"), bad, page_of(a, 1, "never.bmp")}, 2));
        QCOMPARE(boxes.size(), (size_t)1);
        QCOMPARE(boxes[0].text, QString(" rotate err"));
        QCOMPARE(boxes[0].caption, QString("bad.bmp"));
        QCOMPARE(win.list->count(), 1);
        QVERIFY(win.main->isVisible());
        close_window();
        close_pages();

        // The library fails the load and leaves no name: the frame caption names the page.
        boxes.clear();
        standin_reset();
        standin.pages = {page_of(a, 1, "")};
        standin.full_code = 3;
        init_decoder();
        QCOMPARE(open_pages_fail("pages/a.zip"), 0);
        QVERIFY(run_window_fail("pages/a.zip") != 0);  // no loop: it returns at once
        QCOMPARE(boxes.size(), (size_t)1);
        QCOMPARE(boxes[0].text, QString(" read err"));
        QCOMPARE(boxes[0].caption, QString("frame 0"));
        QVERIFY(win.main == 0);
    }

    // The window manager's close, Ctrl+Q and Ctrl+W each end the viewer's loop: run_window_fail
    // returns 0 with the window gone.
    void EveryCloseGestureEndsTheViewer()
    {
        const struct {
            const char* what;
            std::function<void()> act;
        } gestures[] = {
            {"the window manager's close", [] { win.main->windowHandle()->close(); }},
            {"Ctrl+Q", [] { QTest::keyClick(win.list, Qt::Key_Q, Qt::ControlModifier); }},
            {"Ctrl+W", [] { QTest::keyClick(win.area, Qt::Key_W, Qt::ControlModifier); }},
        };
        for (const auto& g : gestures) {
            standin_reset();
            standin.pages = {page_of(random_picture(13, 7, 1), 1, "a.bmp")};
            init_decoder();
            QCOMPARE(open_pages_fail("pages/a.zip"), 0);
            bool acted = false;
            QTimer::singleShot(50, [&] {
                acted = true;
                g.act();
            });
            // A guard: should the gesture not end the loop, the test fails instead of hanging.
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            guard.start(5000);
            QVERIFY2(run_window_fail("pages/a.zip") == 0, g.what);
            QVERIFY2(guard.isActive(), g.what);
            guard.stop();
            QVERIFY(acted);
            QVERIFY(win.main == 0);
            close_pages();
        }
    }
};

QTEST_MAIN(window_test)
#include "test_window.moc"
