#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A framed group of radio buttons chosen by position, one under the other or side by side.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr,
                Qt::Orientation orientation = Qt::Vertical);

    // The checked item's position; -1 when none is checked.
    int ItemIndex() const;
    // A position outside the items checks none.
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;
    int Count() const;

private:
    QButtonGroup* m_buttons;
};
