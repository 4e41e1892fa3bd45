<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML//EN">
<html>
<head><title><!=Title>Management web server<!/Title></title></head>
<body>
<h1><!=Title>Management web server<!/Title></h1>
<p><!=Greeting>Welcome<!/Greeting>, <!^Name=visitor>.</p>
<p><!=Served>This page was made for you by the page engine of<!/Served> <b><!.StringSystemName></b>.</p>
<p><!=Try>Add ?Name=you to the address, or ask for the page in German.<!/Try></p>
<!#footer.htm>
</body>
</html>
