#pragma once

#include <vector>

class QTableView;

// The look the two report lists share (the main window's and the device editor's "Server
// Log" page): grid lines, whole rows, one selection that stays visible without the focus,
// read-only, no sorting by the header, pictures of 16 pixels with the voltage state picture
// beside the row picture, Arial 13 pixels high with fixed row heights, no row header.
// `widths` are the columns' start widths and also their least widths, except for
// `freeColumn`.
void SetUpReportTable(QTableView* view, const std::vector<int>& widths, int freeColumn = -1);
