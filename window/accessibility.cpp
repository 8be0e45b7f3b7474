// SPDX-License-Identifier: MIT
// The window role for plain-QWidget windows and the naming of controls for screen readers.
#include "window/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

namespace jiajiemi {

namespace {

// Asked before Qt's own factory for each class of an object, most derived first: a class
// Qt knows better (QDialog, QMainWindow) has been answered before "QWidget" comes up.
QAccessibleInterface* WindowFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void InstallWindowRole() {
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        return true;
    }();
    (void)installed;
}

void Describe(QWidget& control, const QString& description, const QString& name) {
    if (!name.isEmpty()) control.setAccessibleName(name);
    control.setAccessibleDescription(description);
}

void NameMessageIcon(QMessageBox& box) {
    // The icon is a label of Qt's own; without a name it is an unnamed image to a reader.
    auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (!icon) return;
    switch (box.icon()) {
        case QMessageBox::Critical: icon->setAccessibleName(QStringLiteral("错误")); break;
        case QMessageBox::Warning: icon->setAccessibleName(QStringLiteral("警告")); break;
        case QMessageBox::Information: icon->setAccessibleName(QStringLiteral("信息")); break;
        case QMessageBox::Question: icon->setAccessibleName(QStringLiteral("问题")); break;
        case QMessageBox::NoIcon: break;
    }
}

}  // namespace jiajiemi
