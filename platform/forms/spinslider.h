#pragma once
// The LED digit spinner and the horizontal slider with its channel and thumb.
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ts::forms {

// An event handler that the window binds and detaches, like a published event property. Raised
// by the operator's mouse, wheel or keys, it runs guarded: a failure goes to the standard report
// and ends the press or drag that raised it. Raised by code (SetValue, SetPosition), a failure
// goes to the caller.
using TNotifyEvent = std::function<void(QObject *sender)>;

// Digits on an LED panel with up and down arrows on its right. The value stays within
// MinValue..MaxValue; every change, by the operator or by code, raises OnChange.
class TLedSpin : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE SetValue)
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(int Digits READ Digits WRITE SetDigits)
public:
    explicit TLedSpin(QWidget *parent = nullptr);
    int Value() const { return m_value; }
    void SetValue(int v);
    int MinValue() const { return m_min; }
    void SetMinValue(int v);
    int MaxValue() const { return m_max; }
    void SetMaxValue(int v);
    int Increment() const { return m_increment; }
    void SetIncrement(int v) { m_increment = v; }
    int Digits() const { return m_digits; }
    void SetDigits(int d);
    // One step up (+1) or down (-1), as the arrows and keys do.
    void Step(int direction);
    QString Text() const;

    TNotifyEvent OnChange;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    QRect arrowArea() const;
    int m_value = 0;
    int m_min = 0;
    int m_max = 99;
    int m_increment = 1;
    int m_digits = 2;
    int m_pressed = 0;   // +1 up arrow held, -1 down arrow held
    QTimer m_repeat;
};

// Horizontal slider: a channel and a thumb. Position runs from 0 to MaxValue. Every change of
// Position raises OnChange; dragging the thumb raises OnTrack; releasing the left button after a
// press raises OnTrackEnd. A press moves the thumb to the point pressed.
class TSlider : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Position READ Position WRITE SetPosition)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
public:
    explicit TSlider(QWidget *parent = nullptr);
    int Position() const { return m_position; }
    void SetPosition(int p);
    int MaxValue() const { return m_max; }
    void SetMaxValue(int m);
    void SetThumbSize(QSize s);
    QSize ThumbSize() const { return m_thumb; }
    // The channel's ends in client coordinates and the thumb's length along it.
    int ChannelLeft() const;
    int ChannelRight() const;
    int ThumbLength() const { return m_thumb.width(); }
    bool Tracking() const { return m_tracking; }

    TNotifyEvent OnChange;
    TNotifyEvent OnTrack;
    TNotifyEvent OnTrackEnd;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    int positionAt(int x) const;
    int m_position = 0;
    int m_max = 100;
    QSize m_thumb{7, 12};
    bool m_tracking = false;
};

} // namespace ts::forms
