// The native window of decode on Qt 6 Widgets: its widgets and the record that holds them,
// for the viewer itself and for the programs that test and time it.
#pragma once
#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QString>

#include "decode/decoder.h"

namespace dec {

// The pages: every loaded page at the zoom step in the grid's rows, painted where exposed.
class page_area : public QAbstractScrollArea {
protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
};

// The top-level window: its close, however it is asked for, ends the viewer.
class main_window : public QMainWindow {
protected:
    void closeEvent(QCloseEvent* e) override;
};

// Grid measures in logical pixels, made device pixels by the screen's ratio.
enum {
    GRID_GAP = 10,        // between cells and around them
    CAPTION_PAD = 4,      // a caption bar is the font's height and this
    MIN_CELL_CAPTIONS = 3 // a cell is at least this many caption heights wide
};

// What the window holds; viewer (decoder.h) has main_wnd, list_wnd, status_wnd and cur_page.
struct window_state {
    main_window* main;      // 0 when there is no window
    QListWidget* list;      // page names in page order
    page_area* area;        // the pages
    QLabel* status;         // status text of the current page
    QImage* images;         // one 1-bit picture a page, top row first, a set bit white
    grid_cell* cells;       // where each loaded page lies, in device pixels of the grid
    uint32_t loaded;        // pages 0..loaded-1 have their picture, list item and cell
    uint32_t zoom;          // zoom step, ZOOM_HALF..ZOOM_FOUR
    int32_t grid_w;         // extent of the grid, device pixels
    int32_t grid_h;
    int32_t gap;            // GRID_GAP, caption height and smallest cell width in device pixels
    int32_t caption_h;
    int32_t min_cell_w;
    qreal dpr;              // device pixels a logical pixel, as the grid was last laid out
    int wheel_rest;         // Ctrl+wheel turn not yet used for a zoom step (1/8 degrees)
    int closed;             // 1 once the window was closed
    sys_ui_calls saved_ui;  // decode's own boxes and dialog, back once the window is gone
    sys_file saved_console; // reports go to boxes while the window is up
    QString folder;         // the archive's folder, absolute: where the Save dialog opens
};

extern window_state win;

// build_viewer_fail (decoder.h) builds and shows the window and loads every page into it:
// 0; 2 when a page cannot be loaded, after its box was shown.
// Everything of the window released; the boxes and the console are decode's own again.
void close_window(void);
void relayout(void);
void set_zoom(uint32_t zoom);
void scroll_to_page(uint32_t index);

}  // namespace dec
