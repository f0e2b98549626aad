<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>SuiteDrop</name>
    <message>
        <source>Files of type .%1 open in no program of the suite.</source>
        <translation>Dateien vom Typ .%1 öffnet kein Programm der Suite.</translation>
    </message>
</context>
</TS>
