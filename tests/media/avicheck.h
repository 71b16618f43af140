#pragma once
// Reads a written AVI from outside, with ffprobe, as any other tool would.
#include <QString>

struct AviStream {
    QString codec;
    int width = 0, height = 0;
    qint64 frames = -1; // frames actually decoded (video) or packets (audio)
    int sampleRate = 0; // sound
};

struct AviInfo {
    bool readable = false;
    double duration = 0; // seconds, from the container
    AviStream video, audio;
    bool hasVideo = false, hasAudio = false;
    QString creationTime, software; // the container's tags (IDIT, ISFT)
    QString error;
};

AviInfo ProbeAvi(const QString &path);
