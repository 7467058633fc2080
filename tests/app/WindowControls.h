// The window's controls as a test reaches them: by their object names, like any user of the widget
// tree. A control that is missing fails the test at once.
#pragma once

#include "app/ColorPanel.h"
#include "app/SpeedButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>

#include <stdexcept>

// Looks up the controls once, at construction, and keeps plain pointers to them. The window owns
// the controls, so an object of this type must not be used after its window is gone. A control of
// another type counts as missing too, and the exception from Find() stops the test before a null
// pointer could be used.
struct WindowControls {
    explicit WindowControls(const QWidget& window)
        : pnlTop(Find<ColorPanel>(window, "pnlTop")), imgSend(Find<QLabel>(window, "imgSend")),
          lblSend(Find<QLabel>(window, "lblSend")), btnSend(Find<TSpeedButton>(window, "btnSend")),
          btnClose(Find<TSpeedButton>(window, "btnClose")), Label1(Find<QLabel>(window, "Label1")),
          edIP(Find<QLineEdit>(window, "edIP")), pb(Find<QProgressBar>(window, "pb")),
          lblProgress(Find<QLabel>(window, "lblProgress")),
          lblServerTime(Find<QLabel>(window, "lblServerTime")),
          btnSearch(Find<TSpeedButton>(window, "btnSearch")), edSerial(Find<QLineEdit>(window, "edSerial")),
          Label2(Find<QLabel>(window, "Label2")) {}

    ColorPanel* pnlTop;
    QLabel* imgSend;
    QLabel* lblSend;
    TSpeedButton* btnSend;
    TSpeedButton* btnClose;
    QLabel* Label1;
    QLineEdit* edIP;
    QProgressBar* pb;
    QLabel* lblProgress;
    QLabel* lblServerTime;
    TSpeedButton* btnSearch;
    QLineEdit* edSerial;
    QLabel* Label2;

private:
    template <typename T> static T* Find(const QWidget& window, const char* name) {
        // Searches through all levels, so the controls inside pnlTop are found as well as the
        // window's direct children.
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            throw std::logic_error(std::string("the window has no control ") + name);
        return found;
    }
};
