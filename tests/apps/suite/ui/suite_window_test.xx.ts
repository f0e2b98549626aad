<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>SuiteWindow</name>
    <message>
        <source>Your programs</source>
        <translation>Deine Programme</translation>
    </message>
    <message>
        <source>All</source>
        <translation>alle</translation>
    </message>
    <message>
        <source>Picture and video</source>
        <translation>Bild und Video</translation>
    </message>
    <message>
        <source>Learning clips</source>
        <translation>Lernvideos</translation>
    </message>
</context>
</TS>
