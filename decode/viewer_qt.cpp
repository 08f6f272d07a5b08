// The native window of decode on Qt 6 Widgets: the page list, the pages in rows that wrap
// at the view's width, the status line and the "un&zip" menu. Loading, rendering, the grid
// and the extraction are the decoder's own; this file only shows them and passes the input on.
#include "decode/viewer_qt.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QWheelEvent>

#include <math.h>

namespace dec {

window_state win;

static const QRgb page_colours[2] = {0xFF000000u, 0xFFFFFFFFu};  // a 0 bit black, a 1 bit white

// ---- decode's boxes, focus and Save dialog while the window is up ----

static void qt_message_box(sys_window owner, const char* text, const char* caption, uint32_t)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text),
                    QMessageBox::Ok, (QWidget*)owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Qt offers no box that closes by itself: the boxes wait for the user, as MessageBoxA does.
static void qt_message_box_timeout(void*, sys_window owner, const char* text, const char* caption,
                                   uint32_t style, uint32_t, uint32_t)
{
    qt_message_box(owner, text, caption, style);
}

static void qt_set_focus(sys_window w)
{
    if (w) ((QWidget*)w)->setFocus();
}

// The dialog opens in the archive's folder on the page's base name. A chosen path that does
// not fit the name buffer counts as no choice.
static int qt_save_dialog_fail(sys_window owner, char* file, uint32_t max_file)
{
    QFileDialog dialog((QWidget*)owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(win.folder);
    dialog.selectFile(QString::fromLocal8Bit(file));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 1;
    QByteArray chosen = QFile::encodeName(dialog.selectedFiles().first());
    if ((uint32_t)chosen.size() >= max_file) return 1;
    mem_copy(file, chosen.constData(), (uint32_t)chosen.size() + 1);
    return 0;
}

static const sys_ui_calls qt_ui = {qt_message_box_timeout, qt_message_box, qt_set_focus,
                                   qt_save_dialog_fail, 0};

// ---- layout and selection ----

static int32_t device_len(int logical)
{
    return (int32_t)lround(logical * win.dpr);
}

void relayout(void)
{
    QWidget* port = win.area->viewport();
    win.dpr = port->devicePixelRatioF();
    win.gap = device_len(GRID_GAP);
    win.caption_h = device_len(win.area->fontMetrics().height() + CAPTION_PAD);
    win.min_cell_w = MIN_CELL_CAPTIONS * win.caption_h;
    int32_t view_w = device_len(port->width()), view_h = device_len(port->height());
    lay_out_grid(pages.page_table, win.loaded, win.zoom, view_w, win.gap, win.caption_h, win.min_cell_w,
                 win.cells, &win.grid_w, &win.grid_h);
    // The scroll bars count device pixels, like the grid.
    QScrollBar* h = win.area->horizontalScrollBar();
    QScrollBar* v = win.area->verticalScrollBar();
    h->setRange(0, win.grid_w > view_w ? win.grid_w - view_w : 0);
    h->setPageStep(view_w);
    h->setSingleStep(device_len(20));
    v->setRange(0, win.grid_h > view_h ? win.grid_h - view_h : 0);
    v->setPageStep(view_h);
    v->setSingleStep(device_len(20));
    port->update();
}

// The page's cell with its gaps, as far as the view has room, in the view.
void scroll_to_page(uint32_t index)
{
    if (index >= win.loaded) return;
    const grid_cell* c = &win.cells[index];
    QWidget* port = win.area->viewport();
    int32_t view_w = device_len(port->width()), view_h = device_len(port->height());
    int32_t left = c->x - win.gap, top = c->y - win.gap;
    int32_t right = c->x + c->cell_w + win.gap, bottom = c->y + win.caption_h + c->pic_h + win.gap;
    QScrollBar* h = win.area->horizontalScrollBar();
    QScrollBar* v = win.area->verticalScrollBar();
    if (left < h->value() || right - left > view_w)
        h->setValue(left);
    else if (right > h->value() + view_w)
        h->setValue(right - view_w);
    if (top < v->value() || bottom - top > view_h)
        v->setValue(top);
    else if (bottom > v->value() + view_h)
        v->setValue(bottom - view_h);
}

void set_zoom(uint32_t zoom)
{
    if (zoom > ZOOM_FOUR || zoom == win.zoom) return;
    win.zoom = zoom;
    relayout();
    if (win.loaded) scroll_to_page(viewer.cur_page);
}

void show_status(uint32_t index)
{
    char text[STATUS_TEXT_BYTES];
    format_status(&pages.page_table[index], text);
    win.status->setText(QString::fromLatin1(text));
}

// The list follows without reporting back; the view does not scroll (see choose_from_list).
void select_page(uint32_t index)
{
    viewer.cur_page = index;
    {
        QSignalBlocker quiet(win.list);
        win.list->setCurrentRow((int)index);
    }
    win.list->scrollToItem(win.list->item((int)index));
    show_status(index);
    win.area->viewport()->update();
}

// A page chosen in the list (click, arrow keys, Home, End, typing) is scrolled into view.
static void choose_from_list(int row)
{
    if (row < 0 || (uint32_t)row >= win.loaded) return;
    select_page((uint32_t)row);
    scroll_to_page((uint32_t)row);
}

// ---- the page area ----

// The scratch picture of the exposed part of one page, kept for the next paint.
static QImage& scratch(int w, int h)
{
    static QImage s;
    if (s.width() < w || s.height() < h)
        s = QImage(w > s.width() ? w : s.width(), h > s.height() ? h : s.height(), QImage::Format_RGB32);
    return s;
}

void page_area::paintEvent(QPaintEvent* e)
{
    // Moved to a screen of another pixel ratio: the grid in device pixels changes with it.
    if (viewport()->devicePixelRatioF() != win.dpr) {
        relayout();
        return;
    }
    QPainter p(viewport());
    p.fillRect(e->rect(), palette().color(QPalette::Dark));
    if (!win.loaded) return;
    const qreal dpr = win.dpr;
    const int32_t ox = horizontalScrollBar()->value(), oy = verticalScrollBar()->value();
    // The exposed rectangle in device pixels of the grid.
    const QRect logical = e->rect();
    const QRect exposed(QPoint((int)floor(logical.left() * dpr) + ox, (int)floor(logical.top() * dpr) + oy),
                        QPoint((int)ceil((logical.right() + 1) * dpr) + ox - 1,
                               (int)ceil((logical.bottom() + 1) * dpr) + oy - 1));
    const QTransform device = QTransform::fromScale(1 / dpr, 1 / dpr).translate(-ox, -oy);
    const QColor idle(0x80, 0x80, 0x80);
    for (uint32_t i = 0; i < win.loaded; i++) {
        const grid_cell* c = &win.cells[i];
        const QRect caption(c->x, c->y, c->cell_w, win.caption_h);
        const QRect pic(c->x, c->y + win.caption_h, c->pic_w, c->pic_h);
        if (!exposed.intersects(caption) && !exposed.intersects(pic)) continue;
        const bool current = i == viewer.cur_page;
        p.setTransform(device);
        if (exposed.intersects(caption)) {
            p.fillRect(caption, current ? palette().color(QPalette::Highlight) : idle);
            // The name in logical pixels, so that the text keeps the screen's size.
            p.resetTransform();
            const QRectF text_box((caption.x() - ox) / dpr + CAPTION_PAD, (caption.y() - oy) / dpr,
                                  caption.width() / dpr - 2 * CAPTION_PAD, caption.height() / dpr);
            p.setPen(current ? palette().color(QPalette::HighlightedText) : QColor(Qt::white));
            p.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
                       fontMetrics().elidedText(win.list->item((int)i)->text(), Qt::ElideRight,
                                                (int)text_box.width()));
            p.setTransform(device);
        }
        const QRect part = exposed & pic;
        if (part.isEmpty()) continue;
        const QImage& page = win.images[i];
        QImage& out = scratch(part.width(), part.height());
        paint_zoomed(page.constBits(), (uint32_t)page.bytesPerLine(), (uint32_t)page.width(),
                     (uint32_t)page.height(), win.zoom, (uint32_t)(part.x() - pic.x()),
                     (uint32_t)(part.y() - pic.y()), (uint32_t)part.width(), (uint32_t)part.height(),
                     (uint32_t*)out.bits(), (uint32_t)(out.bytesPerLine() / 4));
        p.drawImage(part.topLeft(), out, QRect(0, 0, part.width(), part.height()));
    }
}

void page_area::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

// A click on a page's caption or picture makes it the current page, where it stands.
void page_area::mousePressEvent(QMouseEvent* e)
{
    const QPointF at = e->position() * win.dpr;
    uint32_t k = page_at(win.cells, win.loaded, win.caption_h, (int32_t)at.x() + horizontalScrollBar()->value(),
                         (int32_t)at.y() + verticalScrollBar()->value());
    if (k < win.loaded && k != viewer.cur_page) select_page(k);
    QAbstractScrollArea::mousePressEvent(e);
}

// With Ctrl the wheel zooms, a step for each notch (120 eighths of a degree).
void page_area::wheelEvent(QWheelEvent* e)
{
    if (!(e->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(e);
        return;
    }
    win.wheel_rest += e->angleDelta().y();
    while (win.wheel_rest >= 120) {
        win.wheel_rest -= 120;
        if (win.zoom < ZOOM_FOUR) set_zoom(win.zoom + 1);
    }
    while (win.wheel_rest <= -120) {
        win.wheel_rest += 120;
        if (win.zoom > ZOOM_HALF) set_zoom(win.zoom - 1);
    }
    e->accept();
}

void main_window::closeEvent(QCloseEvent* e)
{
    win.closed = 1;
    e->accept();
    QCoreApplication::quit();
}

// ---- building ----

static QAction* add_shortcut(const QList<QKeySequence>& keys, void (*act)(void))
{
    QAction* a = new QAction(win.main);
    a->setShortcuts(keys);
    win.main->addAction(a);
    QObject::connect(a, &QAction::triggered, act);
    return a;
}

void build_menu(void)
{
    QMenu* menu = win.main->menuBar()->addMenu("un&zip");
    QObject::connect(menu->addAction("unzip &1..."), &QAction::triggered, [] { menu_command(CMD_UNZIP_ONE); });
    QObject::connect(menu->addAction("unzip &all"), &QAction::triggered, [] { menu_command(CMD_UNZIP_ALL); });
    add_shortcut({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                 [] { set_zoom(win.zoom < ZOOM_FOUR ? win.zoom + 1 : win.zoom); });
    add_shortcut({QKeySequence::ZoomOut}, [] { set_zoom(win.zoom > ZOOM_HALF ? win.zoom - 1 : win.zoom); });
    add_shortcut({QKeySequence(Qt::CTRL | Qt::Key_0)}, [] { set_zoom(ZOOM_ONE); });
    add_shortcut({QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)},
                 [] { win.main->close(); });
}

// The picture just loaded, turned top row first, kept 1-bit.
static int keep_picture_fail(uint32_t i)
{
    const page_info* p = &pages.page_table[i];
    if (!p->w || !p->h) return 0;  // nothing to show: a null picture
    QImage img(p->w, p->h, QImage::Format_Mono);
    if (img.isNull()) return ERR_NO_MEMORY;
    img.setColorTable({page_colours[0], page_colours[1]});
    const uint32_t row_bytes = (p->w + 7u) / 8;
    for (uint32_t y = 0; y < p->h; y++)
        mem_copy(img.scanLine((int)y), render.dib_bits + (uint64_t)(p->h - 1 - y) * render.dib_stride, row_bytes);
    win.images[i] = img;
    return 0;
}

int build_viewer_fail(const char* path)
{
    win.loaded = 0;
    win.zoom = ZOOM_ONE;
    win.wheel_rest = 0;
    win.closed = 0;
    win.dpr = 1;
    win.saved_ui = sys_ui;
    win.saved_console = decoder.console_out;
    // The window's reports are boxes over it; the archive's folder is taken before "unzip
    // all" makes it the current directory.
    sys_ui = qt_ui;
    sys_ui.display_present = win.saved_ui.display_present;
    decoder.console_out = 0;
    win.folder = QFileInfo(QString::fromLocal8Bit(path)).absolutePath();
    uint32_t slots = pages.page_count ? pages.page_count : 1;
    win.images = new QImage[slots];
    win.cells = new grid_cell[slots];

    win.main = new main_window;
    // The path as given: a "[*]" in it is Qt's mark of a modified document unless doubled.
    win.main->setWindowTitle(QString::fromLocal8Bit(path).replace("[*]", "[*][*]"));
    QSplitter* split = new QSplitter(win.main);
    win.list = new QListWidget(split);
    win.area = new page_area;
    split->addWidget(win.area);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    win.main->setCentralWidget(split);
    win.status = new QLabel;
    win.status->setTextFormat(Qt::PlainText);
    win.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    win.main->statusBar()->addWidget(win.status, 1);
    build_menu();
    QObject::connect(win.list, &QListWidget::currentRowChanged, choose_from_list);
    viewer.main_wnd = (sys_window)win.main;
    viewer.list_wnd = (sys_window)win.list;
    viewer.status_wnd = (sys_window)win.status;
    viewer.cur_page = 0;

    QScreen* screen = QGuiApplication::primaryScreen();
    QSize room = screen ? screen->availableGeometry().size() * 3 / 4 : QSize(800, 600);
    win.main->resize(room);
    int list_w = win.list->fontMetrics().averageCharWidth() * (int)pages.max_name_len + 30;
    if (list_w > room.width() / 3) list_w = room.width() / 3;
    split->setSizes({list_w, room.width() - list_w});
    win.main->show();

    for (uint32_t i = 0; i < pages.page_count; i++) {
        int code = load_page_fail(i);
        if (!code) code = keep_picture_fail(i);
        if (!code) {
            win.list->addItem(QString::fromLocal8Bit(render.page_name));
            win.loaded = i + 1;
        }
        free_picture();
        if (code) {
            // The pages before it stay on show under the box.
            relayout();
            report(err_text((uint32_t)code), render.page_name[0] ? render.page_name : render.frame_caption);
            return 2;
        }
    }
    relayout();
    if (win.loaded) select_page(0);
    win.list->setFocus();
    return 0;
}

void close_window(void)
{
    delete win.main;
    win.main = 0;
    win.list = 0;
    win.area = 0;
    win.status = 0;
    delete[] win.images;
    win.images = 0;
    delete[] win.cells;
    win.cells = 0;
    win.loaded = 0;
    viewer.main_wnd = 0;
    viewer.list_wnd = 0;
    viewer.status_wnd = 0;
    sys_ui = win.saved_ui;
    decoder.console_out = win.saved_console;
}

int run_window_fail(const char* path)
{
    // Qt keeps the count and the arguments for the application's life; decode's own
    // arguments are not Qt's.
    static int argc = 1;
    static char name[] = "decode";
    static char* argv[] = {name, 0};
    QApplication* made = QApplication::instance() ? 0 : new QApplication(argc, argv);
    int code = build_viewer_fail(path);
    if (!code && !win.closed) QApplication::exec();
    close_window();
    delete made;
    return code;
}

}  // namespace dec

// The module's one entry: native decode loads the window with dlopen only when it shows
// one, so that a run without a window (/Y, a listing) never loads Qt.
extern "C" __attribute__((visibility("default"))) int pa_window_run(const char* path)
{
    return dec::run_window_fail(path);
}
