/*
 * Puts one radio button per item in a layout and registers it in a button group under its list
 * position, so that reading, setting and looking up a choice all go through that id.
 */
#include "ui/common/TRadioGroup.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent,
                         Qt::Orientation orientation)
    : QGroupBox(caption, parent), m_buttons(new QButtonGroup(this)) {
    QBoxLayout* layout = nullptr;
    if (orientation == Qt::Horizontal) {
        layout = new QHBoxLayout(this);
        layout->setContentsMargins(9, 2, 9, 4);
    } else {
        layout = new QVBoxLayout(this);
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        // The id is given explicitly because QButtonGroup otherwise hands out negative ids from -2
        // down, which would not match the positions.
        m_buttons->addButton(button, i);
        layout->addWidget(button);
    }
}

int TRadioGroup::ItemIndex() const {
    return m_buttons->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    // An index without a button, such as -1, gives null here and falls through to the unchecking
    // below.
    if (QAbstractButton* button = m_buttons->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group never unchecks its last checked button by itself.
    m_buttons->setExclusive(false);
    for (QAbstractButton* button : m_buttons->buttons())
        button->setChecked(false);
    m_buttons->setExclusive(true);
}

QRadioButton* TRadioGroup::Item(int index) const {
    return qobject_cast<QRadioButton*>(m_buttons->button(index));
}

int TRadioGroup::Count() const {
    return static_cast<int>(m_buttons->buttons().size());
}
