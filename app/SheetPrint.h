#pragma once

#include "SheetExport.h"

class QPrinter;
class QWidget;

// The printed sheet, on landscape pages: on each page the heading (title; store, month and time
// printed) and the columns' titles, then the records in the table's order; after the last
// record the totals; at each page's foot "第 n 頁／共 N 頁". Text that does not fit its column
// is cut with an ellipsis; the font is made smaller first when the columns are wider than the
// page.
void paintSheet(QPrinter& printer, const SheetTable& table, const SheetHeading& heading);

// Writes the printed sheet as a PDF file, replacing path only once it is complete; a failure is a
// Failure naming the file.
void printSheetToPdf(const SheetTable& table, const SheetHeading& heading, const QString& path);

// 列印: the print preview, from which the sheet is printed, or saved as PDF by its action
// "另存 PDF" (object name "savePdf"), which asks for the file's name.
void previewSheet(const SheetTable& table, const SheetHeading& heading, QWidget* parent);
