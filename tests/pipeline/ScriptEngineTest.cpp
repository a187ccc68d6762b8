// The JavaScript engine of the naming scripts: selectors, evaluation, errors and the limits
// that keep a configuration's script from hanging or exhausting the process.
#include "pipeline/ScriptEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using qvnx::ScriptEngine;
using qvnx::ScriptEngineError;
using qvnx::ScriptError;

TEST(ScriptEngine, MalformedSelectorsAreRefusedWithTheirMessage)
{
    const struct {
        const char* selector;
        const char* message;
    } cases[] = {
        {"", "Invalid selector: ''"}, {".a", "Invalid selector: '.a'"}, {"a.", "Invalid selector: 'a.'"},
        {".a.b", "Invalid name: ''"}, {"a-b.c", "Invalid name: 'a'"},   {"a..b", "Invalid name: ''"},
    };
    for (const auto& c : cases) {
        ScriptEngine engine;
        try {
            engine.defineString(c.selector, "x");
            ADD_FAILURE() << c.selector << " was accepted";
        } catch (const ScriptEngineError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.selector;
        }
        // The engine stays usable after a refusal.
        EXPECT_EQ(engine.evaluate("1+2", "(eval)"), "3");
    }
}

TEST(ScriptEngine, SelectorsBuildObjectPathsAndKeepTheLastDefinition)
{
    ScriptEngine engine;
    engine.defineNumber("x.y.z", 1);
    engine.defineNumber("x.y.z", 2);
    engine.defineString("x.y.w", "text");
    engine.defineBoolean("material.isOpaque", true);
    engine.defineUnsigned("big", 4096);
    EXPECT_EQ(engine.evaluate("x.y.z", "(eval)"), "2");
    EXPECT_EQ(engine.evaluate("x.y.w + x.y.z", "(eval)"), "text2");
    EXPECT_EQ(engine.evaluate("typeof material.isOpaque", "(eval)"), "boolean");
    EXPECT_EQ(engine.evaluate("material.isOpaque", "(eval)"), "true");
    EXPECT_EQ(engine.evaluate("big", "(eval)"), "4096");
    // Defined variables are read-only: the assignment is ignored in non-strict code.
    EXPECT_EQ(engine.evaluate("x.y.z = 7; big = 1; x.y.z + big", "(eval)"), "4098");
    EXPECT_EQ(engine.evaluate("typeof global", "(eval)"), "object");
    EXPECT_EQ(engine.resolveSelector("plain"), "plain");
}

TEST(ScriptEngine, CompletionValuesBecomeText)
{
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"1+2", "3"},
        {"undefined", "undefined"},
        {"''", ""},
        {"null", "null"},
        {"#!/usr/bin/env script\n'a' + 'b'", "ab"},
        {"var n = 'Chair'; n + '_' + 0", "Chair_0"},
        {"", "undefined"},
    };
    ScriptEngine engine;
    for (const auto& c : cases)
        EXPECT_EQ(engine.evaluate(c.code, "(eval)"), c.result) << c.code;
}

TEST(ScriptEngine, ScriptErrorsCarryTheMessageAndACleanedStack)
{
    ScriptEngine engine;
    try {
        engine.evaluate("def Xform (", "(eval)");
        FAIL() << "a syntax error must throw";
    } catch (const ScriptError& error) {
        EXPECT_NE(std::string(error.what()).find("SyntaxError"), std::string::npos) << error.what();
        for (std::size_t start = 0; start < error.callStack().size();) {
            const std::size_t end = error.callStack().find('\n', start);
            const std::string line = error.callStack().substr(start, end - start);
            EXPECT_FALSE(line.find("[anon]") != std::string::npos && line.find(" internal") != std::string::npos)
                << line;
            start = end + 1;
        }
    }
    try {
        engine.evaluate("function f() { throw new TypeError('bad value'); }\nf();", "(eval)");
        FAIL() << "a thrown error must throw";
    } catch (const ScriptError& error) {
        EXPECT_STREQ(error.what(), "TypeError: bad value");
        EXPECT_NE(error.callStack().find("f"), std::string::npos) << "[" << error.callStack() << "]";
    }
    // A thrown object whose stack getter throws too is still a script error.
    EXPECT_THROW(engine.evaluate("throw { get stack() { throw 1; }, toString() { throw 2; } };", "(eval)"),
                 ScriptError);
    EXPECT_EQ(engine.evaluate("1+2", "(eval)"), "3");

    const ScriptError cleaned("message", "at f (x:1) PreventsYield\n    at [anon] (duk_js_call.c:1) internal\nlast");
    EXPECT_EQ(cleaned.callStack(), "at f (x:1) \nlast\n");
}

TEST(ScriptEngine, EnginesShareNoVariables)
{
    ScriptEngine first;
    ScriptEngine second;
    first.defineString("node.parentName", "Chair");
    first.evaluate("var leaked = 1;", "(eval)");
    EXPECT_EQ(second.evaluate("typeof node + typeof leaked", "(eval)"), "undefinedundefined");
    // Creating the context again drops every variable.
    first.createContext();
    EXPECT_EQ(first.evaluate("typeof node", "(eval)"), "undefined");
}

TEST(ScriptEngine, AnEndlessScriptIsStoppedAtTheTimeLimit)
{
    ScriptEngine engine;
    engine.setTimeLimit(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    try {
        engine.evaluate("while (true) {}", "(eval)");
        FAIL() << "the endless script must be stopped";
    } catch (const ScriptError& error) {
        EXPECT_STREQ(error.what(), "Script evaluation exceeded the time limit of 1 seconds.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A script cannot catch the stop and go on.
    EXPECT_THROW(engine.evaluate("for (;;) { try { while (true) {} } catch (e) {} }", "(eval)"), ScriptError);
    EXPECT_EQ(engine.evaluate("1+2", "(eval)"), "3");
    ScriptEngine next;
    EXPECT_EQ(next.evaluate("1+2", "(eval)"), "3");
}

TEST(ScriptEngine, TimeInsideBuiltInsIsStoppedAtTheTimeLimit)
{
    // Each spends its time inside one call of the library's own code, below the executor's
    // deadline check: an array join that copies its growing result, a string search that
    // compares megabytes at every place, and a loop that keeps the heap near its cap.
    const char* scripts[] = {
        "new Array(20000000).join('x').length",
        "var s = 'a'.repeat(1 << 22); s.indexOf(s.slice(1 << 21) + 'b')",
        "var kept = []; for (;;) { try { kept.push(new Array(4000000).join('x')); } catch (e) { kept = []; } }",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        ScriptEngine engine;
        engine.setTimeLimit(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        try {
            engine.evaluate(script, "(eval)");
            FAIL() << "the script must be stopped";
        } catch (const ScriptError& error) {
            EXPECT_STREQ(error.what(), "Script evaluation exceeded the time limit of 1 seconds.");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        EXPECT_EQ(engine.evaluate("1+2", "(eval)"), "3");
    }
}

TEST(ScriptEngine, AHeapBeyondItsCapFailsAsAScriptError)
{
    ScriptEngine engine;
    try {
        engine.evaluate("'x'.repeat(1024 * 1024 * 1024).length", "(eval)");
        FAIL() << "a 1 GiB string must not be made";
    } catch (const ScriptError& error) {
        EXPECT_NE(std::string(error.what()).find("Error"), std::string::npos) << error.what();
    }
    EXPECT_EQ(engine.evaluate("'x'.repeat(1024).length", "(eval)"), "1024");
}

TEST(ScriptEngine, AFatalErrorGivesTheHeapUpWithoutEndingTheProcess)
{
    ScriptEngine engine;
    // Outside a script, a refused allocation is fatal to the heap.
    const std::string huge(qvnx::kScriptHeapLimitBytes + 1, 'x');
    try {
        engine.defineString("huge", huge);
        FAIL() << "the definition must fail";
    } catch (const ScriptEngineError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Script engine fatal error: ", 0), 0u) << error.what();
    }
    try {
        engine.evaluate("1+2", "(eval)");
        FAIL() << "a given-up heap must not run scripts";
    } catch (const ScriptEngineError& error) {
        EXPECT_STREQ(error.what(), "Failed to create context");
    }
    ScriptEngine next;
    EXPECT_EQ(next.evaluate("1+2", "(eval)"), "3");
}
