#pragma once

class QWidget;

// The main window's place and size, kept in the settings store beside the
// record (values Left, Top, Right, Bottom and Maximized).
void SaveWindowState(QWidget *mainWindow);
void RestoreWindowState(QWidget *mainWindow);
