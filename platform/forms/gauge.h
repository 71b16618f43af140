#pragma once
// A gauge: a horizontal bar with its percentage written over it.
#include <QColor>
#include <QWidget>

namespace ts::forms {

// Horizontal bar from MinValue to MaxValue with the percentage done written over it; a
// maximum not above the minimum shows 0 %.
class TGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(qint64 Progress READ Progress WRITE SetProgress)
public:
    explicit TGauge(QWidget *parent = nullptr);
    qint64 MinValue() const { return 0; }
    qint64 MaxValue() const { return m_max; }
    void SetMaxValue(qint64 v);
    qint64 Progress() const { return m_progress; }
    void SetProgress(qint64 v);
    int PercentDone() const;
    void SetForeColor(const QColor &c) { m_fore = c; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qint64 m_max = 100;
    qint64 m_progress = 0;
    QColor m_fore{Qt::blue};
};

} // namespace ts::forms
