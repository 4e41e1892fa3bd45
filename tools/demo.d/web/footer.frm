<hr>
<p><!=Version>Server version<!/Version> <!.StringWorkingSet=HTTPServerVersion></p>
